#include "desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace shell_test {

namespace fs = std::filesystem;
using testing_support::Process;

Desktop::Desktop(bool bus) {
  home_ = dir_.path() / "home";
  fs::create_directories(home_);
  fs::create_directories(dir_.path() / "run");
  fs::permissions(dir_.path() / "run", fs::perms::owner_all);

  // -displayfd picks a free display atomically, so tests may run side by side.
  xvfb_ = std::make_unique<Process>(Process::Options{
      .argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
      .pipe_stdout = true,
      .stderr_file = dir_.path() / "xvfb.log"});
  auto num = xvfb_->read_line(30s);
  if (!num) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + *num;
  x_ = XOpenDisplay(display_.c_str());
  if (!x_) throw std::runtime_error("cannot open " + display_);

  if (bus) {
    dbus_ = std::make_unique<Process>(Process::Options{
        .argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"},
        .pipe_stdout = true,
        .stderr_file = dir_.path() / "dbus.log"});
    auto addr = dbus_->read_line(30s);
    if (!addr) throw std::runtime_error("dbus-daemon did not start");
    bus_address_ = *addr;
    GError* err = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!bus_) throw std::runtime_error(std::string("bus: ") + err->message);
  } else {
    bus_address_ = "unix:path=" + (dir_.path() / "no-bus").string();
  }
}

Desktop::~Desktop() {
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (x_) XCloseDisplay(x_);
  dbus_.reset();
  xvfb_.reset();
}

std::map<std::string, std::string> Desktop::env() const {
  return {
      {"DISPLAY", display_},
      {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
      {"HOME", home_.string()},
      {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
      {"XDG_DATA_HOME", (home_ / ".local/share").string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"XDG_CACHE_HOME", (home_ / ".cache").string()},
      {"NO_AT_BRIDGE", "1"},
      {"GTK_A11Y", "none"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
  };
}

std::unique_ptr<Process> Desktop::launch(std::map<std::string, std::string> extra, const std::string& log_name) {
  auto env = this->env();
  env["QUORIN_TEST_OPENER"] = "stderr";
  for (auto& [k, v] : extra) env[k] = v;
  return std::make_unique<Process>(Process::Options{
      .argv = {(testing_support::build_dir() / "tests/shell/quorin-talvex-test").string()},
      .env = env,
      .stderr_file = dir_.path() / log_name});
}

Window Desktop::find_window(const std::string& title) {
  Window root = DefaultRootWindow(x_), parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(x_, root, &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(x_, children[i], &name) && name) {
      XWindowAttributes a;
      // GTK also names a 1x1 leader window; the real one is the big one.
      if (title == name && XGetWindowAttributes(x_, children[i], &a) && a.width > 100) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

bool Desktop::viewable(Window w) {
  XWindowAttributes a;
  if (!w || !XGetWindowAttributes(x_, w, &a)) return false;
  return a.map_state == IsViewable;
}

double Desktop::colour_fraction(Window w, unsigned rgb) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(x_, w, &a)) return 0;
  XImage* img = XGetImage(x_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  long hits = 0, total = 0;
  for (int y = 0; y < a.height; y += 4) {
    for (int x = 0; x < a.width; x += 4) {
      ++total;
      if ((XGetPixel(img, x, y) & 0xFFFFFF) == rgb) ++hits;
    }
  }
  XDestroyImage(img);
  return total ? double(hits) / double(total) : 0;
}

void Desktop::request_close(Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(x_, w, False, NoEventMask, &ev);
  XFlush(x_);
}

Desktop::Size Desktop::size_of(Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(x_, w, &a);
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(x_, w, &hints, &supplied);
  return {a.width, a.height, (hints.flags & PMinSize) ? hints.min_width : 0,
          (hints.flags & PMinSize) ? hints.min_height : 0};
}

bool Desktop::pump_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::optional<std::string> wait_line(const fs::path& file, const std::string& needle,
                                     std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto& l : read_lines(file))
      if (l.find(needle) != std::string::npos) return l;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace shell_test
