// The send task: the spool file goes out as the last part of one multipart
// request with a declared length, read 256 KiB at a time with throttled
// progress events.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "core/http.h"
#include "core/os_error.h"
#include "core/runtime.h"
#include "platform/host.h"
#include "upload/upload.h"

namespace upload {

namespace {

constexpr std::size_t kReadPiece = 262144;
// With full reads of kReadPiece this comes to one event for every four reads.
constexpr std::uint64_t kProgressStep = 1048576;

// Reads the spool file for the request body and reports what was read.
class SpoolStream {
 public:
  // Takes over `fd`, which the destructor closes.
  SpoolStream(int fd, std::uint64_t total, core::App& app, std::string id)
      : fd_(fd), total_(total), app_(app), id_(std::move(id)), buf_(kReadPiece) {}
  ~SpoolStream() { ::close(fd_); }

  // Refills the buffer only once it is used up, so a call may return less than n: with 262144
  // bytes buffered and n at 100000, three calls give 100000, 100000 and 62144. Zero means the end
  // of the body.
  std::size_t read(char* out, std::size_t n) {
    if (pos_ == len_) {
      // Reading is capped at total_, the length declared for the part, so bytes beyond it in the
      // file are not sent.
      std::uint64_t left = total_ - sent_.load();
      if (left == 0) return 0;
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, left));
      ssize_t r;
      do r = ::read(fd_, buf_.data(), want);
      while (r < 0 && errno == EINTR);
      if (r < 0) return core::http::read_error;
      if (r == 0) return 0;
      pos_ = 0;
      len_ = static_cast<std::size_t>(r);
      // Counts bytes as they are read from the file, so the reported figure can run ahead of what
      // has reached the network.
      std::uint64_t sent = sent_ += len_;
      // The second condition ensures an event for the end: a total of 2621440 read in full pieces
      // reports 1048576, 2097152 and 2621440.
      if (sent - last_reported_ >= kProgressStep || sent >= total_) {
        last_reported_ = sent;
        app_.emit(kProgressEvent, core::Json{{"id", id_}, {"sent", sent}, {"total", total_}});
      }
    }
    std::size_t k = std::min(n, len_ - pos_);
    std::copy_n(buf_.data() + pos_, k, out);
    pos_ += k;
    return k;
  }

 private:
  int fd_;
  std::uint64_t total_;
  core::App& app_;
  std::string id_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  std::atomic<std::uint64_t> sent_{0};
  std::uint64_t last_reported_ = 0;
};

// Takes an unsigned char because std::isalnum is undefined for negative values other than EOF.
bool is_tchar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

// type "/" subtype *( OWS ";" OWS name "=" ( token / quoted-string ) )
bool valid_mime(std::string_view m) {
  // The lambdas share this cursor and move it past what they accept. For `text/plain;
  // charset=utf-8` they take "text", "/", "plain", ";", the space, "charset", "=" and "utf-8". A
  // trailing ";" fails, because a parameter name must follow it.
  std::size_t i = 0;
  auto token = [&] {
    std::size_t start = i;
    while (i < m.size() && is_tchar(static_cast<unsigned char>(m[i]))) ++i;
    return i > start;
  };
  auto ows = [&] {
    while (i < m.size() && (m[i] == ' ' || m[i] == '\t')) ++i;
  };
  auto expect = [&](char c) {
    if (i >= m.size() || m[i] != c) return false;
    ++i;
    return true;
  };
  if (!token() || !expect('/') || !token()) return false;
  ows();
  while (i < m.size()) {
    if (!expect(';')) return false;
    ows();
    if (!token() || !expect('=')) return false;
    if (i < m.size() && m[i] == '"') {
      // A backslash skips the character after it, so an escaped quote does not end the string. A
      // backslash at the very end pushes i past the size, which is why expect() tests with >=.
      for (++i; i < m.size() && m[i] != '"'; ++i)
        if (m[i] == '\\') ++i;
      if (!expect('"')) return false;
    } else if (!token()) {
      return false;
    }
    ows();
  }
  return true;
}

// A CR or LF would end the header line and let the value start another one. An empty value passes.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

core::Result<UploadResponse> send_file(core::App& app, const std::filesystem::path& path, std::uint64_t total,
                                       const SendArgs& args, const AbortHandle& abort) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::last_os_failure();
  // The stream owns the descriptor from here on, so the early returns below close it too.
  auto stream = std::make_shared<SpoolStream>(fd, total, app, args.id);

  if (args.mime && !valid_mime(*args.mime))
    return core::fail("error building request for url ({}): invalid MIME type `{}`", args.url, *args.mime);
  for (const auto& [name, value] : args.headers)
    if (!is_token(name) || !valid_header_value(value))
      return core::fail("error building request for url ({}): invalid header `{}`", args.url, name);

  core::http::Request req;
  // "put" in any letter case gives PUT; every other method, such as "PATCH", goes out as POST.
  req.method = upper_ascii(args.method) == "PUT" ? "PUT" : "POST";
  req.url = args.url;
  req.headers = args.headers;
  // A redirect would turn the upload into a body-less GET elsewhere, perhaps with the
  // caller's Authorization header: the 3xx answer is the result instead.
  req.follow_redirects = false;
  req.connect_timeout_ms = 0;
  req.cancel = abort;
  for (const auto& [name, value] : args.fields) {
    core::http::MimePart text;
    text.name = name;
    text.data = value;
    req.multipart.push_back(std::move(text));
  }
  core::http::MimePart file;
  file.name = args.field;
  file.filename = args.file_name;
  file.content_type = args.mime;
  // The lambda holds its own reference, keeping the stream and its descriptor alive as long as the
  // part has its reader.
  file.reader = [stream](char* buf, std::size_t len) { return stream->read(buf, len); };
  file.size = total;
  req.multipart.push_back(std::move(file));

  auto r = core::http::perform(req);
  if (!r) return std::move(r).take_error();
  // The status is passed on without being judged, so the caller must look at it to tell whether
  // the server accepted the upload.
  return UploadResponse{static_cast<std::uint16_t>(r->status), platform::utf8_lossy(r->body)};
}

}  // namespace

core::Result<UploadResponse> send(UploadState& st, core::App& app, const SendArgs& args) {
  std::optional<Pending> p;
  {
    std::lock_guard lk(st.pending_mu);
    auto it = st.pending.find(args.id);
    if (it == st.pending.end()) return core::fail("yükleme bulunamadı");
    // Once the entry is out of the registry, a later chunk or a second send for this id finds
    // nothing.
    p = std::move(it->second);
    st.pending.erase(it);
  }
  p->close();  // everything appended is in the file before it is read again
  std::filesystem::path path = p->spool_path;
  std::uint64_t total = p->written;

  // The hook is registered once per state, at the first send. It captures the shared Running
  // rather than `st`, so it does not depend on the state's lifetime.
  std::call_once(st.shutdown_hook, [running = st.running] {
    core::runtime().on_shutdown([running] {
      std::lock_guard lk(running->mu);
      for (auto& [id, abort] : running->sends) abort->store(true);
    });
  });
  auto abort = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lk(st.running->mu);
    // Registered before the request starts, so that cancel() and the shutdown hook can reach it.
    st.running->sends.insert_or_assign(args.id, abort);
  }

  // This value stands if send_file throws; the catch also sets the flag, so an exception is
  // answered as a cancellation.
  core::Result<UploadResponse> out = core::fail(core::Code::cancelled, "Yükleme iptal edildi");
  try {
    out = send_file(app, path, total, args, abort);
  } catch (...) {
    abort->store(true);
  }

  {
    std::lock_guard lk(st.running->mu);
    auto it = st.running->sends.find(args.id);
    // cancel() may already have removed this entry and a newer send of the same id added its own.
    // Comparing the handles keeps that newer one registered.
    if (it != st.running->sends.end() && it->second == abort) st.running->sends.erase(it);
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // An abort replaces whatever error the request gave, but a response that had already arrived in
  // full is still returned.
  if (!out && abort->load()) return core::fail(core::Code::cancelled, "Yükleme iptal edildi");
  return out;
}

}  // namespace upload
