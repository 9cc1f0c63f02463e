// The connect routine: TCP to the first address that answers, handshake,
// host-key check, one login attempt.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/base64.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/port.h"
#include "core/runtime.h"
#include "core/text.h"
#include "ssh/private_key.h"
#include "ssh/session.h"

namespace ssh {

namespace {

constexpr const char* kConnectFailed = "Bağlantı hatası (anahtar değişmiş olabilir): {}";
constexpr const char* kRefused = "Kimlik doğrulama başarısız (kullanıcı adı/parola/anahtar)";

void quiet_log(int, const char*, const char*, void*) {}

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    ssh_init();
    // Library lines never reach stderr (they could name hosts and users).
    ssh_set_log_callback(quiet_log);
  });
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// The system resolver, then each address in order; the first that connects wins.
core::Result<int> tcp_connect(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  if (rc == EAI_NONAME || rc == EAI_NODATA || (rc == 0 && !found))
    return core::fail(core::Code::network, "could not resolve to any address");
  if (rc == EAI_SYSTEM) return core::fail(core::code_of_errno(errno), "{}", std::strerror(errno));
  if (rc != 0) return core::fail(core::Code::network, "{}", gai_strerror(rc));
  core::Error last = core::fail(core::Code::network, "could not resolve to any address");
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = core::fail(core::code_of_errno(errno), std::strerror(errno));
      continue;
    }
    int r;
    do r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    while (r != 0 && errno == EINTR);
    if (r == 0) {
      core::port::send_at_once(fd);
      return fd;
    }
    last = core::fail(core::code_of_errno(errno), std::strerror(errno));
    ::close(fd);
  }
  return last;
}

core::Result<std::string> server_fingerprint(ssh_session s) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return core::fail("{}", error_text(s));
  unsigned char* hash = nullptr;
  size_t len = 0;
  int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len);
  ssh_key_free(key);
  if (rc != 0) return core::fail("{}", error_text(s));
  std::string fp = core::base64_encode(std::span<const std::uint8_t>(hash, len));
  ssh_clean_pubkey_hash(&hash);
  while (!fp.empty() && fp.back() == '=') fp.pop_back();
  return fp;
}

core::Result<void> login(ssh_session s, const Login& l) {
  int rc;
  if (l.private_key && !core::is_blank(*l.private_key)) {
    auto key = decode_private_key(*l.private_key, l.password);
    if (!key) return core::fail(key.code(), "Özel anahtar çözülemedi: {}", key.error());
    rc = ssh_userauth_publickey(s, l.username.c_str(), key->get());
  } else {
    rc = ssh_userauth_password(s, l.username.c_str(), l.password ? l.password->c_str() : "");
  }
  switch (rc) {
    case SSH_AUTH_SUCCESS: return {};
    case SSH_AUTH_DENIED:
    case SSH_AUTH_PARTIAL: return core::fail(kRefused);
    default: return core::fail("Kimlik doğrulama hatası: {}", error_text(s));
  }
}

core::Result<ConnectionPtr> connect_blocking(const ClientHandler& handler, const Login& l) {
  init_library();
  auto fd = tcp_connect(l.host, l.port);
  if (!fd) return core::fail(kConnectFailed, fd.error());
  ssh_session s = ssh_new();
  if (!s) {
    ::close(*fd);
    return core::fail(kConnectFailed, "out of memory");
  }
  auto conn = std::make_shared<Connection>(s);
  // Nothing of the user's OpenSSH set-up applies: no config files, no known_hosts
  // (it would reorder the host-key algorithms), no agent, no default identities.
  int no = 0;
  socket_t sock = *fd;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  // The host only names the server in the library's messages ("Timeout
  // connecting to HOST"); the socket is ours.
  ssh_options_set(s, SSH_OPTIONS_HOST, l.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_FD, &sock);  // the session closes it from now on
  if (ssh_connect(s) != SSH_OK) return core::fail(kConnectFailed, error_text(s));
  auto fp = server_fingerprint(s);
  if (!fp) return core::fail(kConnectFailed, fp.error());
  if (auto ok = handler.check_server_key(*fp); !ok) return core::fail(kConnectFailed, ok.error());
  QTRY(login(s, l));
  return conn;
}

}  // namespace

std::string error_text(ssh_session s) {
  const char* e = ssh_get_error(s);
  return e && *e ? e : "connection closed";
}

asio::awaitable<core::Result<ConnectionPtr>> connect_handle(core::App& app, Login login) {
  std::filesystem::path dir;
  try {
    dir = app.data_dir();
  } catch (const std::exception& e) {
    co_return core::fail("Veri dizini bulunamadı: {}", e.what());
  }
  if (dir.empty()) co_return core::fail("Veri dizini bulunamadı: {}", "no application data directory");
  ClientHandler handler{login.host, dir / "known_hosts.json", login.port};
  auto run = [&] { return connect_blocking(handler, login); };
  auto r = co_await core::blocking(run);
  if (r)
    core::log::debug("ssh", "ssh: {}@{}:{} bağlandı", login.username, login.host, login.port);
  else
    core::log::warn("ssh", "ssh: {}@{}:{} bağlanılamadı: {}", login.username, login.host, login.port, r.error());
  co_return r;
}

void disconnect(Connection& conn) { ssh_disconnect(conn.session()); }

void abort(Connection& conn) {
  socket_t fd = ssh_get_fd(conn.session());
  if (fd != SSH_INVALID_SOCKET) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace ssh
