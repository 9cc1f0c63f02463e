// The CLIPBOARD selection on Xlib. On X11 the owner serves its own content, so
// writes hand the data to a long-lived owner thread with a hidden window that
// answers selection requests (INCR for large data) until another program takes
// the selection over. Reads open a connection of their own per call and convert
// the selection with a time-out; XFixes tells when the selection changed hands,
// so while it has not, a read answers what the previous one found.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clipboard.h"
#include "platform/png.h"

namespace platform::clipboard {

namespace {

using Clock = std::chrono::steady_clock;
using Content = std::map<std::string, std::string>;  // target name -> bytes

constexpr auto kStepTimeout = std::chrono::milliseconds(1500);
constexpr auto kTransferTimeout = std::chrono::seconds(20);
constexpr std::size_t kMaxRead = 64u << 20;  // enough for a 50 MiB picture and its slack

constexpr const char* kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "TEXT"};

bool has_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

void init_threads_once() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

// Errors on a request (a requestor window gone mid-transfer) must not end the process.
int quiet_error_handler(Display*, XErrorEvent*) { return 0; }

// A connection of our own with a hidden window that hears property changes;
// nullptr when there is no display.
Display* open_with_window(Window* window) {
  if (!has_display()) return nullptr;
  init_threads_once();
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  XSetErrorHandler(quiet_error_handler);
  *window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(dpy, *window, PropertyChangeMask);
  return dpy;
}

std::string latin1_from_utf8(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      unsigned cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
      ++i;
    } else {
      while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) ++i;
      out.push_back('?');
    }
  }
  return out;
}

std::string utf8_from_latin1(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Waits for an event matching `pred` on `dpy` until `deadline`.
bool wait_event(Display* dpy, XEvent* ev, const std::function<bool(const XEvent&)>& pred, Clock::time_point deadline) {
  for (;;) {
    while (XPending(dpy)) {
      XNextEvent(dpy, ev);
      if (pred(*ev)) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
}

// --- the owner thread

class Owner {
 public:
  static Owner& instance() {
    static Owner* o = new Owner();  // lives until the process ends
    return *o;
  }

  // Takes the selection with `content`; answers the failure text, if any.
  core::Result<void> own(Content content) {
    std::unique_lock lk(mu_);
    if (!running_) {
      auto r = start_locked();
      if (!r) return r;
    }
    auto done = std::make_shared<std::promise<core::Result<void>>>();
    auto fut = done->get_future();
    queue_.push_back([this, c = std::move(content), done]() mutable { done->set_value(take(std::move(c))); });
    lk.unlock();
    char b = 1;
    if (::write(wake_[1], &b, 1) < 0) return core::fail("{}", kOccupied);
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return core::fail("{}", kOccupied);
    return fut.get();
  }

  // Our own content when our window owns the selection now (no round trip to ourselves).
  std::optional<Content> if_owned(Display* dpy, Atom clipboard) {
    std::lock_guard lk(mu_);
    if (!running_ || !owning_) return std::nullopt;
    if (XGetSelectionOwner(dpy, clipboard) != window_) return std::nullopt;
    return content_;
  }

 private:
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    std::size_t off = 0;
    Clock::time_point last;
  };

  core::Result<void> start_locked() {
    dpy_ = open_with_window(&window_);
    if (!dpy_) return core::fail("{}", kNotSupported);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    targets_ = XInternAtom(dpy_, "TARGETS", False);
    timestamp_ = XInternAtom(dpy_, "TIMESTAMP", False);
    incr_ = XInternAtom(dpy_, "INCR", False);
    stamp_prop_ = XInternAtom(dpy_, "QUORIN_STAMP", False);
    long ext = XExtendedMaxRequestSize(dpy_);
    long max_req = ext ? ext : XMaxRequestSize(dpy_);
    chunk_ = static_cast<std::size_t>(std::min<long>(max_req * 4 - 1024, 256 * 1024));
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return core::fail("{}", kNotSupported);
    running_ = true;
    std::thread([this] { loop(); }).detach();
    return {};
  }

  // A server time for the ownership claim: a zero-length append makes a PropertyNotify.
  Time server_time() {
    XChangeProperty(dpy_, window_, stamp_prop_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(dpy_);
    XEvent ev;
    auto deadline = Clock::now() + kStepTimeout;
    while (wait_event(
        dpy_, &ev,
        [&](const XEvent& e) {
          if (e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == stamp_prop_) return true;
          handle(e);
          return false;
        },
        deadline))
      return ev.xproperty.time;
    return CurrentTime;
  }

  core::Result<void> take(Content c) {
    Time t = server_time();
    {
      std::lock_guard lk(mu_);
      content_ = std::move(c);
      owning_ = true;
      since_ = t;
    }
    XSetSelectionOwner(dpy_, clipboard_, window_, t);
    XFlush(dpy_);
    if (XGetSelectionOwner(dpy_, clipboard_) != window_) {
      std::lock_guard lk(mu_);
      owning_ = false;
      content_.clear();
      return core::fail("{}", kOccupied);
    }
    return {};
  }

  void loop() {
    for (;;) {
      while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        handle(ev);
      }
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lk(mu_);
        jobs.swap(queue_);
      }
      for (auto& j : jobs) j();
      expire_transfers();
      pollfd p[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int r = poll(p, 2, transfers_.empty() ? -1 : 1000);
      if (r < 0 && errno != EINTR) break;
      if (p[0].revents & (POLLHUP | POLLERR)) break;
      if (p[1].revents & POLLIN) {
        char buf[64];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
      }
    }
    // The display went away: the next write starts again.
    std::lock_guard lk(mu_);
    running_ = false;
    owning_ = false;
    content_.clear();
  }

  void expire_transfers() {
    auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();)
      it = now - it->last > kTransferTimeout ? transfers_.erase(it) : std::next(it);
  }

  void handle(const XEvent& ev) {
    if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard_) {
      std::lock_guard lk(mu_);
      owning_ = false;
      content_.clear();
    } else if (ev.type == SelectionRequest) {
      answer(ev.xselectionrequest);
    } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
      continue_transfer(ev.xproperty.window, ev.xproperty.atom);
    }
  }

  void answer(const XSelectionRequestEvent& req) {
    XSelectionEvent sn{};
    sn.type = SelectionNotify;
    sn.display = req.display;
    sn.requestor = req.requestor;
    sn.selection = req.selection;
    sn.target = req.target;
    sn.time = req.time;
    Atom prop = req.property == None ? req.target : req.property;  // obsolete clients
    sn.property = None;

    Content content;
    bool owning;
    Time since;
    {
      std::lock_guard lk(mu_);
      content = content_;
      owning = owning_;
      since = since_;
    }
    if (owning && req.selection == clipboard_) {
      if (req.target == targets_) {
        std::vector<Atom> list = {targets_, timestamp_};
        for (auto& [name, _] : content) list.push_back(XInternAtom(dpy_, name.c_str(), False));
        XChangeProperty(dpy_, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
        sn.property = prop;
      } else if (req.target == timestamp_) {
        long t = static_cast<long>(since);
        XChangeProperty(dpy_, req.requestor, prop, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
        sn.property = prop;
      } else {
        char* name = XGetAtomName(dpy_, req.target);
        std::string target = name ? name : "";
        if (name) XFree(name);
        auto it = content.find(target);
        if (it != content.end()) {
          send_data(req.requestor, prop, req.target, it->second);
          sn.property = prop;
        }
      }
    }
    XSendEvent(dpy_, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&sn));
    XFlush(dpy_);
  }

  void send_data(Window requestor, Atom prop, Atom type, const std::string& data) {
    if (data.size() <= chunk_) {
      XChangeProperty(dpy_, requestor, prop, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
      return;
    }
    // INCR: announce the size, then one chunk each time the requestor deletes the property.
    XSelectInput(dpy_, requestor, PropertyChangeMask);
    long size = static_cast<long>(data.size());
    XChangeProperty(dpy_, requestor, prop, incr_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
    transfers_.push_back({requestor, prop, type, data, 0, Clock::now()});
  }

  void continue_transfer(Window w, Atom prop) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != w || it->property != prop) continue;
      std::size_t n = std::min(chunk_, it->data.size() - it->off);
      XChangeProperty(dpy_, w, prop, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data() + it->off), static_cast<int>(n));
      XFlush(dpy_);
      it->off += n;
      it->last = Clock::now();
      if (n == 0) {
        XSelectInput(dpy_, w, NoEventMask);
        transfers_.erase(it);
      }
      return;
    }
  }

  std::mutex mu_;
  bool running_ = false;
  bool owning_ = false;
  Content content_;
  Time since_ = CurrentTime;
  std::deque<std::function<void()>> queue_;
  int wake_[2] = {-1, -1};

  Display* dpy_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0, targets_ = 0, timestamp_ = 0, incr_ = 0, stamp_prop_ = 0;
  std::size_t chunk_ = 64 * 1024;
  std::vector<Transfer> transfers_;  // owner thread only
};

// --- reading

class Reader {
 public:
  Reader() {
    dpy_ = open_with_window(&window_);
    if (!dpy_) return;
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    prop_ = XInternAtom(dpy_, "QUORIN_CLIP", False);
    incr_ = XInternAtom(dpy_, "INCR", False);
    own_ = Owner::instance().if_owned(dpy_, clipboard_);
  }
  ~Reader() {
    if (dpy_) {
      XDestroyWindow(dpy_, window_);
      XCloseDisplay(dpy_);
    }
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool ok() const { return dpy_ != nullptr; }

  std::vector<std::string> targets() {
    if (own_) {
      std::vector<std::string> t;
      for (auto& [k, _] : *own_) t.push_back(k);
      return t;
    }
    std::vector<std::string> out;
    auto data = convert("TARGETS");
    if (!data || data->second != XA_ATOM) return out;
    const std::string& bytes = data->first;
    std::size_t n = bytes.size() / sizeof(Atom);
    std::vector<Atom> atoms(n);
    std::memcpy(atoms.data(), bytes.data(), n * sizeof(Atom));
    for (Atom a : atoms) {
      if (a == None) continue;
      char* name = XGetAtomName(dpy_, a);
      if (name) {
        out.emplace_back(name);
        XFree(name);
      }
    }
    return out;
  }

  std::optional<std::string> get(const std::string& target) {
    if (own_) {
      auto it = own_->find(target);
      if (it == own_->end()) return std::nullopt;
      return it->second;
    }
    auto r = convert(target);
    if (!r) return std::nullopt;
    return std::move(r->first);
  }

 private:
  // The selection converted to `target`: bytes and their type.
  std::optional<std::pair<std::string, Atom>> convert(const std::string& target) {
    if (XGetSelectionOwner(dpy_, clipboard_) == None) return std::nullopt;
    Atom t = XInternAtom(dpy_, target.c_str(), False);
    XDeleteProperty(dpy_, window_, prop_);
    XConvertSelection(dpy_, clipboard_, t, prop_, window_, CurrentTime);
    XFlush(dpy_);
    XEvent ev;
    if (!wait_event(
            dpy_, &ev, [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window_; },
            Clock::now() + kStepTimeout))
      return std::nullopt;
    if (ev.xselection.property == None) return std::nullopt;
    auto first = read_property(true);
    if (!first) return std::nullopt;
    if (first->second != incr_) return first;

    // INCR: every new value is the next chunk; an empty one ends it.
    std::string all;
    auto deadline = Clock::now() + kTransferTimeout;
    for (;;) {
      if (!wait_event(
              dpy_, &ev,
              [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == prop_ &&
                       e.xproperty.state == PropertyNewValue;
              },
              std::min(deadline, Clock::now() + kStepTimeout)))
        return std::nullopt;
      auto chunk = read_property(true);
      if (!chunk) return std::nullopt;
      if (chunk->first.empty()) return std::make_pair(std::move(all), chunk->second);
      if (all.size() + chunk->first.size() > kMaxRead) return std::nullopt;
      all += chunk->first;
    }
  }

  // Reads and deletes our property; the data of 32-bit formats comes as longs.
  std::optional<std::pair<std::string, Atom>> read_property(bool del) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    long offset = 0;
    do {
      if (XGetWindowProperty(dpy_, window_, prop_, offset, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                             &after, &data) != Success)
        return std::nullopt;
      std::size_t unit = format == 32 ? sizeof(long) : format / 8;
      if (data) {
        if (format == 32 && type != incr_) {
          // Atom lists: keep them as Atom values.
          for (unsigned long i = 0; i < count; ++i) {
            Atom a = static_cast<Atom>(reinterpret_cast<long*>(data)[i]);
            out.append(reinterpret_cast<const char*>(&a), sizeof a);
          }
        } else {
          out.append(reinterpret_cast<const char*>(data), count * unit);
        }
        XFree(data);
        data = nullptr;
      }
      offset += static_cast<long>(count * unit / 4);
      if (out.size() > kMaxRead) return std::nullopt;
    } while (after > 0);
    if (del) {
      XDeleteProperty(dpy_, window_, prop_);
      XFlush(dpy_);
    }
    if (type == None) return std::nullopt;
    return std::make_pair(std::move(out), type);
  }

  Display* dpy_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0, prop_ = 0, incr_ = 0;
  std::optional<Content> own_;
};

bool contains(const std::vector<std::string>& v, const char* s) {
  for (auto& x : v)
    if (x == s) return true;
  return false;
}

// A password manager marks what it copies; such content is never read.
bool marked_secret(Reader& r, const std::vector<std::string>& targets) {
  if (!contains(targets, "x-kde-passwordManagerHint")) return false;
  auto hint = r.get("x-kde-passwordManagerHint");
  return hint && hint->rfind("secret", 0) == 0;
}

// Counts ownership changes of CLIPBOARD as XFixes reports them. Every copy in
// another program is a new ownership claim, so an unchanged count means the
// owner still serves what it served at the last read.
class OwnerWatch {
 public:
  static OwnerWatch& instance() {
    static OwnerWatch* w = new OwnerWatch();  // lives until the process ends
    return *w;
  }

  // The count now; none without a display or XFixes (then nothing is cached).
  std::optional<std::uint64_t> generation() {
    std::lock_guard lk(mu_);
    const char* d = std::getenv("DISPLAY");
    std::string name = d ? d : "";
    if (dpy_ && (name != name_ || hung_up())) drop_locked();
    if (!dpy_ && !open_locked(name)) return std::nullopt;
    // A round trip: every claim the server handled before now is in our queue.
    XSync(dpy_, False);
    while (XPending(dpy_)) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == event_base_ + XFixesSelectionNotify) ++gen_;
    }
    return gen_;
  }

 private:
  bool open_locked(const std::string& name) {
    if (name.empty()) return false;
    init_threads_once();
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return false;
    int error_base = 0;
    if (!XFixesQueryExtension(dpy_, &event_base_, &error_base)) {
      XCloseDisplay(dpy_);
      dpy_ = nullptr;
      return false;
    }
    name_ = name;
    Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
    XFixesSelectSelectionInput(dpy_, w, XInternAtom(dpy_, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    ++gen_;  // a new connection knows nothing of what happened before
    return true;
  }
  // The server went away: Xlib must not touch the connection again (it would end the process).
  bool hung_up() {
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
  }
  void drop_locked() {
    if (!hung_up()) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    ++gen_;
  }

  std::mutex mu_;
  Display* dpy_ = nullptr;
  std::string name_;
  int event_base_ = 0;
  std::uint64_t gen_ = 0;
};

// The last answer of one kind of read, valid while the selection has not
// changed hands (and for a bounded time, for owners that change what they
// serve without a new claim).
class ReadCache {
 public:
  template <class F>
  std::optional<std::string> get(F read) {
    auto gen = OwnerWatch::instance().generation();
    if (gen) {
      std::lock_guard lk(mu_);
      if (valid_ && gen_ == *gen && Clock::now() - at_ < kCacheFor) return value_;
    }
    auto value = read();
    if (gen) {
      std::lock_guard lk(mu_);
      valid_ = true;
      gen_ = *gen;
      at_ = Clock::now();
      value_ = value;
    }
    return value;
  }

 private:
  static constexpr auto kCacheFor = std::chrono::seconds(10);
  std::mutex mu_;
  bool valid_ = false;
  std::uint64_t gen_ = 0;
  Clock::time_point at_;
  std::optional<std::string> value_;
};

class X11Backend : public Backend {
 public:
  std::optional<std::string> read_text() override {
    return text_.get([this] { return read_text_now(); });
  }
  std::optional<std::string> read_image_png() override {
    return image_.get([this] { return read_image_now(); });
  }
  std::optional<std::vector<std::string>> read_file_list() override {
    // The list is cached; which of its paths are regular files is asked each time.
    auto list = uris_.get([this] { return read_uri_list_now(); });
    if (!list) return std::nullopt;
    auto kept = regular_files_only(paths_from_uri_list(*list));
    if (kept.empty()) return std::nullopt;
    return kept;
  }

 private:
  std::optional<std::string> read_text_now() {
    Reader r;
    if (!r.ok()) return std::nullopt;
    auto targets = r.targets();
    if (marked_secret(r, targets)) return std::nullopt;
    std::optional<std::string> text;
    for (const char* t : kTextTargets) {
      if (contains(targets, t) && (text = r.get(t))) break;
    }
    if (!text && contains(targets, "STRING"))
      if (auto s = r.get("STRING")) text = utf8_from_latin1(*s);
    if (!text || is_blank(*text)) return std::nullopt;
    return text;
  }

  std::optional<std::string> read_image_now() {
    Reader r;
    if (!r.ok()) return std::nullopt;
    auto targets = r.targets();
    if (!contains(targets, "image/png") || marked_secret(r, targets)) return std::nullopt;
    auto png = r.get("image/png");
    std::uint32_t w = 0, h = 0;
    // The picture travels as PNG already; only a readable header is required.
    if (!png || !png_dimensions(*png, &w, &h) || w == 0 || h == 0) return std::nullopt;
    return png;
  }

  std::optional<std::string> read_uri_list_now() {
    Reader r;
    if (!r.ok()) return std::nullopt;
    auto targets = r.targets();
    if (marked_secret(r, targets)) return std::nullopt;
    std::optional<std::string> list;
    for (const char* t : {"text/uri-list", "x-special/gnome-copied-files"})
      if (contains(targets, t) && (list = r.get(t))) break;
    return list;
  }

  ReadCache text_, image_, uris_;

 public:
  core::Result<void> write_text(const std::string& text) override {
    Content c;
    for (const char* t : kTextTargets) c[t] = text;
    c["STRING"] = latin1_from_utf8(text);
    return Owner::instance().own(std::move(c));
  }

  core::Result<void> offer(std::map<std::string, std::string> targets) override {
    return Owner::instance().own(std::move(targets));
  }

  core::Result<void> write_encoded_png(std::string png) override {
    Content c;
    c["image/png"] = std::move(png);
    return Owner::instance().own(std::move(c));
  }
};

}  // namespace

std::shared_ptr<Backend> system() {
  static auto b = std::make_shared<X11Backend>();
  return b;
}

}  // namespace platform::clipboard
