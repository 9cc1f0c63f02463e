// Copies between the job's SSH host and the user's storage on the service.
// Neither direction holds the file in memory: an upload streams the SFTP reads
// into the request body, a download is spooled to the cache folder before the
// remote file is created (so a failed download leaves it untouched).
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <random>

#include "agent/sftp_io.h"
#include "core/http.h"
#include "core/os_error.h"
#include "core/runtime.h"
#include "core/text.h"
#include "service/service.h"

namespace agent {

std::string upload_name(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.empty() ? std::string("dosya") : std::string(name);
}

std::string disposition_name(std::string_view name) {
  // The HTTP client backslash-escapes `"` and `\`; line breaks are encoded here.
  std::string out;
  for (char c : name) {
    if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out.push_back(c);
  }
  return out;
}

namespace {

using Chunk = core::Result<std::optional<std::string>>;

// The remote file in order, read ahead by several requests; a short read asks
// for the rest before anything later is handed on. Driven one step at a time by
// the request body's reader (on the HTTP client's thread).
struct Feed {
  struct Ask {
    std::uint64_t offset;
    std::uint32_t len;
    sftp::Client::RequestPtr req;
  };

  sftp::Client* c = nullptr;
  std::string handle;
  std::uint64_t next = 0;
  bool eof = false;
  std::deque<Ask> q;
  std::string buf;
  std::size_t pos = 0;
  std::uint64_t delivered = 0;
  std::uint64_t declared = std::numeric_limits<std::uint64_t>::max();
  std::optional<std::string> error;

  void ask(std::uint64_t off, std::uint32_t len, bool front) {
    Ask a{off, len, c->start_read(handle, off, len)};
    if (front)
      q.push_front(std::move(a));
    else
      q.push_back(std::move(a));
  }

  // The next piece of the file: bytes, none at the end, or the read's failure.
  static asio::awaitable<void> step(Feed* f, std::promise<Chunk>* out) {
    const std::uint32_t chunk = f->c->read_length();
    while (!f->eof && f->q.size() < kInFlight) {
      f->ask(f->next, chunk, false);
      f->next += chunk;
    }
    if (f->q.empty()) {
      out->set_value(std::optional<std::string>());
      co_return;
    }
    Ask a = std::move(f->q.front());
    f->q.pop_front();
    auto got = co_await f->c->finish_read(a.req);
    if (!got || !*got || (*got)->empty()) {
      // The end (or a failure): what is still in flight is answered and dropped.
      f->eof = true;
      for (auto& rest : f->q) (void)co_await f->c->finish_read(rest.req);
      f->q.clear();
      if (!got)
        out->set_value(std::move(got).take_error());
      else
        out->set_value(std::optional<std::string>());
      co_return;
    }
    std::string data = std::move(**got);
    if (data.size() < a.len) f->ask(a.offset + data.size(), static_cast<std::uint32_t>(a.len - data.size()), true);
    out->set_value(std::move(data));
  }

  std::size_t read(char* dst, std::size_t len) {
    while (pos == buf.size()) {
      if (delivered >= declared) return 0;
      std::promise<Chunk> p;
      auto fut = p.get_future();
      asio::co_spawn(core::runtime().executor(), step(this, &p), asio::detached);
      Chunk got = fut.get();
      if (!got) {
        error = got.error();
        return core::http::read_error;
      }
      if (!*got) return 0;
      buf = std::move(**got);
      pos = 0;
    }
    std::size_t n = std::min<std::uint64_t>({len, buf.size() - pos, declared - delivered});
    std::memcpy(dst, buf.data() + pos, n);
    pos += n;
    delivered += n;
    return n;
  }
};

const Json* member(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

}  // namespace

asio::awaitable<core::Result<Json>> sftp_fetch(const Env& env, sftp::Client& c, const std::string& path,
                                               const Json& args) {
  auto h = co_await c.open(path, sftp::kRead);
  if (!h) co_return core::fail(h.code(), "Dosya açılamadı: {}", h.error());
  // The size of what the handle holds bounds the upload; a device or a pipe
  // (never ending, sized 0) is not taken for an empty file.
  auto attrs = co_await c.fstat(*h);
  if (attrs && attrs->permissions && (*attrs->permissions & S_IFMT) != S_IFREG) {
    (void)co_await c.close(*h);
    co_return core::fail(core::Code::invalid_argument, "Dosya açılamadı: normal bir dosya değil");
  }
  const std::string name = upload_name(path);
  auto folder = arg_n(args, "folderId");
  if (folder && *folder <= 0) folder.reset();

  auto client = tool_client(env);
  if (!client) {
    (void)co_await c.close(*h);
    co_return std::move(client).take_error();
  }
  auto feed = std::make_shared<Feed>();
  feed->c = &c;
  feed->handle = *h;
  if (attrs && attrs->size) feed->declared = *attrs->size;

  auto req = client->request(
      "POST", folder ? "/api/storage/upload?folderId=" + std::to_string(*folder) : std::string("/api/storage/upload"));
  req.mime_backslash_escape = true;
  core::http::MimePart part;
  part.name = "file";
  part.filename = disposition_name(name);
  part.size = feed->declared;  // unknown: sent in chunks
  part.reader = [feed](char* buf, std::size_t len) { return feed->read(buf, len); };
  req.multipart.push_back(std::move(part));
  auto r = co_await core::http::fetch(std::move(req));
  // The reads still in flight end before the handle is closed.
  if (!feed->eof) {
    feed->eof = true;
    for (auto& rest : feed->q) (void)co_await c.finish_read(rest.req);
    feed->q.clear();
  }
  (void)co_await c.close(*h);
  if (feed->error) co_return core::fail("Okuma hatası: {}", *feed->error);
  if (!r) co_return core::fail(r.code(), "Yüklenemedi: {}", r.error());
  if (!r->success()) co_return core::fail("Dosyalarım'a yüklenemedi (HTTP {})", r->status);

  Json reply = Json::parse(r->body, nullptr, false);
  if (reply.is_discarded()) reply = nullptr;
  const Json* rec = member(reply, "file");
  if (!rec) rec = member(reply, "item");
  if (!rec) rec = &reply;
  const Json* id = member(*rec, "fileId");
  if (!id) id = member(*rec, "id");
  const Json* fname = member(*rec, "fileName");
  if (!fname) fname = member(*rec, "name");
  Json out = Json::object();
  out["fileId"] = id ? *id : Json(nullptr);
  out["fileName"] = fname ? *fname : Json(name);
  out["size"] = feed->delivered;
  co_return out;
}

namespace {

// A spool file in the cache folder, removed with this object.
class Spool {
 public:
  ~Spool() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  core::Result<void> create(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return core::fail(core::code_of(ec), "{}", ec.message());
    std::random_device rd;
    for (int i = 0; i < 16; ++i) {
      auto p = dir / fmt::format("put-{:08x}{:08x}.part", rd(), rd());
      fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0) {
        path_ = p;
        return {};
      }
      if (errno != EEXIST) break;
    }
    return core::fail(core::code_of_errno(errno), "{}", std::strerror(errno));
  }
  // Called on the HTTP client's thread: a failure's errno is kept for error().
  bool write(const char* data, std::size_t len) {
    while (len) {
      ssize_t n = ::write(fd_, data, len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : ENOSPC;
        return false;
      }
      data += n;
      len -= static_cast<std::size_t>(n);
    }
    return true;
  }
  core::Result<std::size_t> read(char* buf, std::size_t len) {
    for (;;) {
      ssize_t n = ::read(fd_, buf, len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return core::fail(core::code_of_errno(errno), "{}", std::strerror(errno));
      return static_cast<std::size_t>(n);
    }
  }
  bool rewind() { return ::lseek(fd_, 0, SEEK_SET) == 0; }
  // Why the last write failed.
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::filesystem::path path_;
};

}  // namespace

namespace {

// Room past a file's size for the text of a refusal, as the sync pull leaves.
constexpr std::uint64_t kRefusalRoom = 65536;

// The most the quota's answer (a handful of numbers) may bring.
constexpr std::uint64_t kQuotaReply = 65536;

// All the user has stored (the quota's `usedBytes`): no stored file is larger.
// None when the service does not tell it.
asio::awaitable<std::optional<std::uint64_t>> stored_bytes(const devsync::Client& client) {
  auto req = client.request("GET", "/api/storage/quota");
  req.max_body = kQuotaReply;
  auto r = co_await core::http::fetch(std::move(req));
  if (!r || !r->success()) co_return std::nullopt;
  const Json quota = Json::parse(r->body, nullptr, false);
  const Json* used = member(quota, "usedBytes");
  if (!used) co_return std::nullopt;
  auto n = core::decode<std::uint64_t>(*used);
  if (!n) co_return std::nullopt;
  co_return *n;
}

// What the storage download may bring: the size it announces for the stored
// file (plus room for a refusal's text), and no more than the spool's disk
// holds. An answer that announces no size (chunked, as compressing proxies
// send) is held to all the user has stored, plus the same room; it is not
// spooled when that is not known either, as it could go on for good. Used on
// the HTTP client's thread only, until the fetch has answered.
struct Expected {
  Expected(std::filesystem::path dir, std::optional<std::uint64_t> stored)
      : spool_dir(std::move(dir)), stored(stored) {}
  std::filesystem::path spool_dir;
  std::optional<std::uint64_t> stored;
  long status = 0;
  bool ok = false;
  std::optional<std::uint64_t> size;
  std::uint64_t received = 0;
  std::optional<std::string> refusal;

  void answered(long st, const core::http::HeaderList& headers) {
    status = st;
    ok = st >= 200 && st <= 299;
    for (const auto& [name, value] : headers) {
      if (name.size() != 14 || ::strncasecmp(name.c_str(), "content-length", 14) != 0) continue;
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      if (errno == 0 && end != value.c_str() && *end == '\0') size = n;
    }
    std::error_code ec;
    auto space = std::filesystem::space(spool_dir, ec);
    if (ok && size && !ec && *size > space.available) refusal = "diskte yer yok";
  }
  // Whether `len` more bytes are within what is expected.
  bool take(std::size_t len) {
    if (refusal) return false;
    if (ok && !size && !stored) {
      refusal = "dosyanın boyutu bildirilmedi, depolama kotası da alınamadı";
      return false;
    }
    const std::uint64_t bound = ok ? size.value_or(*stored) : 0;
    const std::uint64_t most = bound + std::min(kRefusalRoom, std::numeric_limits<std::uint64_t>::max() - bound);
    if (len > most - std::min(most, received)) {
      if (ok) refusal = size ? "dosya bildirilen boyutunu aşıyor" : "dosya depolamada kullanılan alanı aşıyor";
      return false;
    }
    received += len;
    return true;
  }
};

}  // namespace

asio::awaitable<core::Result<Json>> sftp_put(const Env& env, sftp::Client& c, const std::string& path,
                                             const Json& args) {
  std::optional<std::string> file_id = arg_s(args, "fileId");
  if (!file_id) {
    if (auto n = arg_n(args, "fileId")) file_id = std::to_string(*n);
  }
  if (!file_id) co_return core::fail("fileId yok");

  auto client = tool_client(env);
  if (!client) co_return std::move(client).take_error();
  auto stored = co_await stored_bytes(*client);
  auto spool = std::make_shared<Spool>();
  if (auto s = spool->create(env.app->cache_dir() / "agent"); !s)
    co_return core::fail(s.code(), "Dosyalarım'dan indirilemedi: {}", s.error());
  auto req = client->request("GET", "/api/storage/download/" + core::percent_encode(*file_id));
  auto wrote = std::make_shared<std::atomic<bool>>(true);
  auto expect = std::make_shared<Expected>(env.app->cache_dir() / "agent", stored);
  req.on_headers = [expect](long status, const std::string&, const core::http::HeaderList& headers) {
    expect->answered(status, headers);
  };
  req.on_data = [spool, wrote, expect](const char* data, std::size_t len) {
    if (!expect->take(len)) return false;
    if (!expect->ok) return true;  // a refusal's text: not the file
    if (spool->write(data, len)) return true;
    wrote->store(false);
    return false;
  };
  auto r = co_await core::http::fetch(std::move(req));
  if (expect->status && !expect->ok) co_return core::fail("Dosyalarım'dan indirilemedi (HTTP {})", expect->status);
  if (expect->refusal) co_return core::fail("Dosyalarım'dan indirilemedi: {}", *expect->refusal);
  // A spool that could not take the bytes stopped the download: that is the failure.
  if (!wrote->load()) {
    const int e = spool->error();
    co_return core::fail(core::code_of_errno(e), "Dosyalarım'dan indirilemedi: {}",
                         e == ENOSPC ? "diskte yer yok" : std::strerror(e));
  }
  if (!r) co_return std::move(r).take_error();
  if (!r->success()) co_return core::fail("Dosyalarım'dan indirilemedi (HTTP {})", r->status);
  if (!spool->rewind())
    co_return core::fail(core::code_of_errno(errno), "Dosyalarım'dan indirilemedi: {}", std::strerror(errno));

  auto h = co_await c.open(path, sftp::kWrite | sftp::kCreate | sftp::kTruncate);
  if (!h) co_return core::fail(h.code(), "Dosya oluşturulamadı: {}", h.error());
  auto read = [&](char* buf, std::size_t len) { return spool->read(buf, len); };
  auto w = co_await write_all(c, *h, read);
  (void)co_await c.close(*h);
  if (!w) co_return std::move(w).take_error();
  co_return Json::object();
}

}  // namespace agent
