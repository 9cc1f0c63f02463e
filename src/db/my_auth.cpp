#include "db/my_auth.h"

#include <dlfcn.h>
#include <mariadb_version.h>
#include <mysql/plugin_auth.h>

#include <array>
#include <cstdarg>
#include <mutex>
#include <string>
#include <utility>

#include "db/driver.h"

// Debian's libmariadb-dev ships mysql/client_plugin.h without the ma_compress.h
// it includes, so the little of it used here is declared here: an
// authentication plug-in's declaration as Connector/C 3.3 lays it out (96
// bytes, as the plug-ins' _mysql_client_plugin_declaration_ symbols are), and
// the registration call. Include the header again once the package ships it.
struct st_mysql_client_plugin;
extern "C" st_mysql_client_plugin* mysql_client_register_plugin(MYSQL* mysql, st_mysql_client_plugin* plugin);
extern "C" st_mysql_client_plugin* mysql_client_find_plugin(MYSQL* mysql, const char* name, int type);

namespace db {

namespace {

constexpr int kAuthenticationPlugin = 2;  // MYSQL_CLIENT_AUTHENTICATION_PLUGIN

struct AuthPlugin {
  int type;
  unsigned int interface_version;
  const char* name;
  const char* author;
  const char* desc;
  unsigned int version[3];
  const char* license;
  void* mysql_api;
  int (*init)(char*, size_t, int, va_list);
  int (*deinit)();
  int (*options)(const char* option, const void*);
  int (*authenticate_user)(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql);
};
static_assert(sizeof(AuthPlugin) == 96);

struct Guarded {
  const char* name;
  const char* how;  // the form the password would take, for the refusal
  // Its first packet is a challenge response that holds no password.
  bool first_write_safe;
};

constexpr std::array<Guarded, 5> kGuarded{{
    {"mysql_clear_password", "açık metin (mysql_clear_password)", false},
    {"dialog", "açık metin (dialog)", false},
    {"sha256_password", "sunucunun doğrulanmamış RSA anahtarıyla (sha256_password)", false},
    {"caching_sha2_password", "tam doğrulamayla (caching_sha2_password)", true},
    {"mysql_native_password", "kırılabilir bir karma (mysql_native_password)", false},
}};
// Built into Connector/C: guarded in place, not registered again.
constexpr std::size_t kNative = 4;

using Authenticate = int (*)(MYSQL_PLUGIN_VIO*, MYSQL*);
std::array<Authenticate, kGuarded.size()> real{};
std::array<AuthPlugin, kGuarded.size()> wrapped{};
std::string unguarded;  // the allowed methods when a plug-in could not be guarded; empty when all were

// The sign-in under way on this thread (Connector/C signs in synchronously).
struct Signing {
  int (*write)(MYSQL_PLUGIN_VIO*, const unsigned char*, int) = nullptr;
  MYSQL* mysql = nullptr;
  std::size_t plugin = 0;
  int writes = 0;
};
thread_local Signing signing;
thread_local std::string refusal;
thread_local bool loopback_passwords = true;

// Whether what is written now goes encrypted: TLS is on, or the server offers
// it, so the handshake answer being written starts it (TLS is always asked for
// when offered) and anything after goes over it.
bool encrypted(MYSQL* m) {
  if (mysql_get_ssl_cipher(m)) return true;
  unsigned long caps = 0;
  return mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_CAPABILITIES, &caps) == 0 && (caps & CLIENT_SSL) != 0;
}

int guarded_write(MYSQL_PLUGIN_VIO* vio, const unsigned char* pkt, int len) {
  const Guarded& g = kGuarded[signing.plugin];
  // An empty password ("" or a lone NUL) tells an observer nothing.
  const bool harmless = len == 0 || (len == 1 && pkt[0] == 0) || (g.first_write_safe && signing.writes == 0);
  ++signing.writes;
  const bool unseen =
      encrypted(signing.mysql) || (loopback_passwords && loopback_peer(mysql_get_socket(signing.mysql)));
  if (!harmless && !unseen) {
    refusal = password_off_tls(g.how);
    return 1;
  }
  return signing.write(vio, pkt, len);
}

template <std::size_t N>
int guarded_auth(MYSQL_PLUGIN_VIO* vio, MYSQL* m) {
  // The plug-in gets Connector/C's own vio (it may read more of it than the
  // public part); only its write goes through the guard.
  signing = Signing{vio->write_packet, m, N, 0};
  vio->write_packet = &guarded_write;
  const int r = real[N](vio, m);
  vio->write_packet = signing.write;
  return r;
}

int call_init(AuthPlugin* p, char* err, std::size_t n, ...) {
  va_list ap;
  va_start(ap, n);
  const int r = p->init(err, n, 0, ap);
  va_end(ap);
  return r;
}

// The built-in native password plug-in, its sign-in replaced by the guard's.
Authenticate guard_native(MYSQL* m, Authenticate guard) {
  auto* p = reinterpret_cast<AuthPlugin*>(mysql_client_find_plugin(m, kGuarded[kNative].name, kAuthenticationPlugin));
  if (!p || p->type != kAuthenticationPlugin || !p->authenticate_user) return nullptr;
  return std::exchange(p->authenticate_user, guard);
}

AuthPlugin* load_real(const char* name) {
  const std::string path = std::string(MARIADB_PLUGINDIR) + "/" + name + ".so";
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return nullptr;
  auto* p = static_cast<AuthPlugin*>(dlsym(h, "_mysql_client_plugin_declaration_"));
  if (!p || p->type != kAuthenticationPlugin || !p->authenticate_user) return nullptr;
  std::array<char, 512> err{};
  if (p->init && call_init(p, err.data(), err.size()) != 0) return nullptr;
  return p;
}

template <std::size_t... I>
void register_all(MYSQL* m, std::index_sequence<I...>) {
  constexpr std::array<int (*)(MYSQL_PLUGIN_VIO*, MYSQL*), sizeof...(I)> auth{&guarded_auth<I>...};
  bool all = true;
  for (std::size_t k = 0; k < kGuarded.size(); ++k) {
    if (k == kNative) {
      real[k] = guard_native(m, auth[k]);
      all = all && real[k] != nullptr;
      continue;
    }
    AuthPlugin* loaded = load_real(kGuarded[k].name);
    real[k] = loaded ? loaded->authenticate_user : nullptr;
    bool ok = loaded != nullptr;
    if (ok) {
      AuthPlugin& w = wrapped[k];
      w = *loaded;
      w.init = nullptr;
      w.deinit = nullptr;
      w.options = nullptr;
      w.authenticate_user = auth[k];
      ok = mysql_client_register_plugin(m, reinterpret_cast<st_mysql_client_plugin*>(&w)) != nullptr;
    }
    all = all && ok;
    if (!ok) real[k] = nullptr;
  }
  if (all) return;
  // The methods that send no password off TLS, and those guarded here.
  unguarded = "client_ed25519,auth_gssapi_client";
  for (std::size_t k = 0; k < kGuarded.size(); ++k)
    if (real[k]) unguarded += std::string(",") + kGuarded[k].name;
}

}  // namespace

void guard_password_plugins(MYSQL* m) {
  static std::once_flag once;
  std::call_once(once, [m] { register_all(m, std::make_index_sequence<kGuarded.size()>{}); });
  if (!unguarded.empty()) mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, unguarded.c_str());
}

void allow_loopback_passwords(bool allow) { loopback_passwords = allow; }

std::string take_password_refusal() { return std::exchange(refusal, std::string()); }

}  // namespace db
