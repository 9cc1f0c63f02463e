// The SSH route: the job's own SSH connection (the remote shell's connect and
// host-key check, no registry), one command over exec, and the SFTP file tools.
// On time-out the connection's socket is shut at once: whatever waits on it
// fails and the tool returns (a remote command may still run on the server).
#include <algorithm>
#include <deque>

#include "agent/sftp_io.h"
#include "core/runtime.h"
#include "platform/host.h"
#include "platform/utf8.h"

namespace agent {

namespace {

// Turns one job into either a remote command or a single SFTP operation, and returns its result as
// JSON or as an error. run_ssh is the entry point: a command goes to ssh_exec, which connects,
// runs and disconnects by itself, while the other kinds share one session from open_sftp that
// lives until the job's coroutine ends. Both routes log in through ssh_handle and register an
// abort of the connection with the job's cancel object before the slow remote work starts.
// write_all is the common upload loop, fed by a callback so that the source can be a string or a
// file.
constexpr std::size_t kStreamCap = 524288;

// The top four mode bits hold the file type: 0x41ED (octal 40755) masks to 0x4000, a directory,
// while a symbolic link masks to 0xA000 and is not one. Attributes without permissions count as
// not a directory.
bool is_dir(const sftp::Attrs& a) { return a.permissions && (*a.permissions & 0xF000) == 0x4000; }

}  // namespace

asio::awaitable<core::Result<ssh::ConnectionPtr>> ssh_handle(const Env& env, const Conn& conn) {
  auto host = conn.s("host");
  if (!host) co_return core::fail("Bağlantıda host yok");
  auto port = port_of(conn, 22);
  if (!port) co_return std::move(port).take_error();
  // Only the host is mandatory: the port falls back to 22 and a missing user name becomes an empty
  // string, while password and key are passed on as they are, present or not.
  ssh::Login login{*host, *port, conn.s("username").value_or(""), conn.s("password"), conn.s("privateKey")};
  auto r = co_await ssh::connect_handle(*env.app, std::move(login));
  co_return r;
}

// ---------------------------------------------------------------- ssh_exec

asio::awaitable<core::Result<Json>> ssh_exec(const Env& env, const Conn& conn, const std::string& command) {
  auto h = co_await ssh_handle(env, conn);
  if (!h) co_return std::move(h).take_error();
  ssh::ConnectionPtr handle = *h;
  // Declared outside the block so that the result outlives the cancel scope, which ends before the
  // disconnect below.
  std::optional<core::Result<ssh::CommandOutput>> out;
  {
    CancelScope scope(*env.cancel, [handle] { ssh::abort(*handle); });
    // A refused command fails at once instead of waiting out the deadline.
    out.emplace(co_await ssh::run_command(handle, command, kStreamCap, true));
  }
  auto bye = [handle] { ssh::disconnect(*handle); };
  // Done before the result is examined, so a failed command gives up its connection too.
  co_await core::blocking(std::move(bye));
  if (!*out) co_return std::move(*out).take_error();
  ssh::CommandOutput& o = **out;
  Json r = Json::object();
  // -1 stands for a command that ended without reporting an exit status.
  r["exitCode"] = o.exit_status ? static_cast<std::int64_t>(*o.exit_status) : -1;
  // Command output can be any bytes, while JSON strings must be valid UTF-8.
  r["stdout"] = platform::utf8_lossy(o.out);
  r["stderr"] = platform::utf8_lossy(o.err);
  // Partial output is never passed off as the whole.
  if (o.dropped) r["truncated"] = true;
  co_return r;
}

// ---------------------------------------------------------------- SFTP

asio::awaitable<core::Result<SftpSession>> open_sftp(const Env& env, const Conn& conn) {
  auto h = co_await ssh_handle(env, conn);
  if (!h) co_return std::move(h).take_error();
  SftpSession s;
  s.handle = *h;
  // Registered before the session is opened, so that a time-out during the opening also aborts it.
  // Being shared, the registration lasts as long as any copy of the session.
  s.scope = std::make_shared<CancelScope>(*env.cancel, [handle = s.handle] { ssh::abort(*handle); });
  auto c = co_await sftp::open_session(s.handle);
  if (!c) co_return std::move(c).take_error();
  s.client = *c;
  co_return s;
}

// Keeps up to kInFlight writes outstanding and collects the answers oldest first, refilling after
// each one. The callback reports the end of the data by returning 0.
asio::awaitable<core::Result<void>> write_all(
    sftp::Client& c, const std::string& handle,
    const std::function<core::Result<std::size_t>(char*, std::size_t)>& read) {
  // The handle travels inside each write request, so its length affects how much data fits.
  const std::size_t chunk = c.write_length(handle.size());
  std::deque<sftp::Client::RequestPtr> inflight;
  std::string buf(chunk, '\0');
  std::uint64_t offset = 0;
  bool end = false;
  while (!end || !inflight.empty()) {
    while (!end && inflight.size() < kInFlight) {
      auto n = read(buf.data(), chunk);
      if (!n) co_return core::fail(n.code(), "{}", n.error());
      if (*n == 0) {
        end = true;
        break;
      }
      inflight.push_back(c.start_write(handle, offset, std::string_view(buf.data(), *n)));
      // Advances by what was read, not by the chunk size: reads of 1000 and then 200 bytes are
      // written at offsets 0 and 1000.
      offset += *n;
    }
    // Reached with nothing in flight when the source is empty, or when its end shows up just after
    // the last answer was collected.
    if (inflight.empty()) break;
    auto done = co_await c.finish_write(inflight.front());
    inflight.pop_front();
    if (!done) {
      // The remaining requests are answered before returning, as the caller closes the handle
      // next; the first failure is the one reported.
      for (auto& r : inflight) (void)co_await c.finish_write(r);
      co_return core::fail(done.code(), "Yazma hatası: {}", done.error());
    }
  }
  co_return core::Result<void>{};
}

namespace {

asio::awaitable<core::Result<Json>> sftp_list(sftp::Client& c, const std::string& path) {
  auto names = co_await c.read_dir(path);
  if (!names) co_return core::fail(names.code(), "Listelenemedi: {}", names.error());
  Json items = Json::array();
  for (auto& n : *names) {
    if (n.filename == "." || n.filename == "..") continue;
    Json e = Json::object();
    e["name"] = platform::utf8_lossy(n.filename);
    e["isDir"] = is_dir(n.attrs);
    e["size"] = n.attrs.size.value_or(0);
    // An unknown time is null, whereas an unknown size is reported as 0.
    e["modified"] = n.attrs.mtime ? Json(*n.attrs.mtime) : Json(nullptr);
    items.push_back(std::move(e));
  }
  Json out = Json::object();
  out["items"] = std::move(items);
  co_return out;
}

asio::awaitable<core::Result<Json>> sftp_read(sftp::Client& c, const std::string& path, const Json& args) {
  const std::size_t max =
      static_cast<std::size_t>(std::clamp<std::int64_t>(arg_n(args, "maxBytes").value_or(65536), 1, 200000));
  auto h = co_await c.open(path, sftp::kRead);
  if (!h) co_return core::fail(h.code(), "Dosya açılamadı: {}", h.error());
  std::string data;
  std::optional<std::string> failed;
  // Reads one byte past the limit to tell a file of exactly that length from a longer one: with
  // maxBytes 10, an 11th byte sets truncated and is then cut off. Each request starts at
  // data.size(), so a short read is simply continued.
  while (data.size() < max + 1) {
    auto len = static_cast<std::uint32_t>(std::min<std::size_t>(c.read_length(), max + 1 - data.size()));
    auto got = co_await c.finish_read(c.start_read(*h, data.size(), len));
    if (!got) {
      failed = got.error();
      break;
    }
    if (!*got) break;
    data += **got;
  }
  (void)co_await c.close(*h);
  if (failed) co_return core::fail("Okuma hatası: {}", *failed);
  const bool truncated = data.size() > max;
  if (truncated) data.resize(max);
  if (data.find('\0') != std::string::npos)
    co_return core::fail("İkili dosya; metin olarak okunamaz (sftp_fetch ile Dosyalarım'a alın)");
  std::size_t valid = platform::utf8::valid_prefix(data);
  if (valid != data.size()) {
    if (!truncated) co_return core::fail("İkili ya da UTF-8 olmayan dosya");
    // The cut may fall inside a character: if C3 A9 is cut after C3, that lone byte is dropped. In
    // a file read to its end, invalid bytes are an error instead.
    data.resize(valid);
  }
  Json r = Json::object();
  r["content"] = std::move(data);
  r["truncated"] = truncated;
  co_return r;
}

asio::awaitable<core::Result<Json>> sftp_write(sftp::Client& c, const std::string& path, const Json& args) {
  std::string content = arg_s(args, "content").value_or("");
  auto h = co_await c.open(path, sftp::kWrite | sftp::kCreate | sftp::kTruncate);
  if (!h) co_return core::fail(h.code(), "Dosya oluşturulamadı: {}", h.error());
  std::size_t at = 0;
  auto read = [&](char* buf, std::size_t len) -> core::Result<std::size_t> {
    // Becomes 0 once all the content is handed out, which ends write_all; empty content therefore
    // yields an empty file.
    std::size_t n = std::min(len, content.size() - at);
    std::copy_n(content.data() + at, n, buf);
    at += n;
    return n;
  };
  auto w = co_await write_all(c, *h, read);
  (void)co_await c.close(*h);
  if (!w) co_return std::move(w).take_error();
  co_return Json::object();
}

asio::awaitable<core::Result<Json>> sftp_delete(sftp::Client& c, const std::string& path) {
  // A link's own attributes: a link to a folder is removed as the link it is.
  auto a = co_await c.lstat(path);
  core::Result<void> r;
  // When lstat fails, the plain remove is tried and its error is the one reported.
  if (a && is_dir(*a))
    r = co_await c.rmdir(path);
  else
    r = co_await c.remove(path);
  if (!r) co_return core::fail(r.code(), "Silinemedi: {}", r.error());
  co_return Json::object();
}

}  // namespace

asio::awaitable<core::Result<Json>> run_ssh(const Env& env, const AgentJob& job, const Conn& conn) {
  if (job.kind == "ssh_exec") {
    auto command = arg_s(job.args, "command");
    if (!command) co_return core::fail("command yok");
    auto r = co_await ssh_exec(env, conn, *command);
    co_return r;
  }
  auto s = co_await open_sftp(env, conn);
  if (!s) co_return std::move(s).take_error();
  // The client belongs to the session held in s, which stays in this coroutine's frame until the
  // operation has finished.
  sftp::Client& c = *s->client;
  const std::string path = arg_s(job.args, "path").value_or(".");
  const std::string& k = job.kind;
  // Stays in place as the answer when no branch below matches the kind.
  core::Result<Json> r = core::fail("Bilinmeyen iş: {}", k);
  if (k == "sftp_list") {
    r = co_await sftp_list(c, path);
  } else if (k == "sftp_read") {
    r = co_await sftp_read(c, path, job.args);
  } else if (k == "sftp_write") {
    r = co_await sftp_write(c, path, job.args);
  } else if (k == "sftp_mkdir") {
    auto m = co_await c.mkdir(path);
    r = m ? core::Result<Json>(Json::object()) : core::fail(m.code(), "Klasör oluşturulamadı: {}", m.error());
  } else if (k == "sftp_delete") {
    r = co_await sftp_delete(c, path);
  } else if (k == "sftp_rename") {
    auto to = arg_s(job.args, "newPath");
    if (!to) {
      r = core::fail("newPath yok");
    } else {
      auto m = co_await c.rename(path, *to);
      r = m ? core::Result<Json>(Json::object()) : core::fail(m.code(), "Yeniden adlandırılamadı: {}", m.error());
    }
  } else if (k == "sftp_fetch") {
    r = co_await sftp_fetch(env, c, path, job.args);
  } else if (k == "sftp_put") {
    r = co_await sftp_put(env, c, path, job.args);
  }
  co_return r;
}

}  // namespace agent
