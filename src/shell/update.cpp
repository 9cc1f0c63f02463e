#include "shell/update.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/base64.h"
#include "core/http.h"
#include "shell/plugins/plugin_base.h"

namespace shell::update {

namespace {

constexpr std::size_t kKeyIdLen = 8;
constexpr const char* kTrustedPrefix = "trusted comment: ";

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

core::Result<std::string> unbase64(std::string_view text, std::string_view what) {
  auto bytes = core::base64_decode(text);
  if (!bytes) return core::fail("invalid {}: not base64", what);
  return std::string(bytes->begin(), bytes->end());
}

struct PublicKey {
  std::string key_id;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
};

core::Result<PublicKey> parse_public_key(std::string_view configured) {
  // The configured value is base64 of the key file; the key line alone is accepted too.
  std::string line(configured);
  if (auto file = core::base64_decode(configured)) {
    std::string text(file->begin(), file->end());
    auto ls = lines_of(text);
    if (ls.size() >= 2 && ls[0].rfind("untrusted comment:", 0) == 0) line = ls[1];
  }
  SHELL_TRY(std::string raw, unbase64(line, "public key"));
  if (raw.size() != 2 + kKeyIdLen + crypto_sign_PUBLICKEYBYTES || raw.compare(0, 2, "Ed") != 0)
    return core::fail("invalid public key: not an Ed25519 minisign key");
  PublicKey k;
  k.key_id = raw.substr(2, kKeyIdLen);
  std::memcpy(k.pk, raw.data() + 2 + kKeyIdLen, crypto_sign_PUBLICKEYBYTES);
  return k;
}

int compare_ids(std::string_view a, std::string_view b) {
  auto numeric = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers order first
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

core::Result<Version> parse_version(std::string_view s) {
  std::string_view text = s;
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find('+'));
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return core::fail("invalid version {}", s);
  }
  Version v;
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    std::string_view num = i < 2 ? text.substr(0, dot) : text;
    if (num.empty() || (i < 2 && dot == std::string_view::npos)) return core::fail("invalid version {}", s);
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), *parts[i]);
    if (ec != std::errc() || p != num.data() + num.size()) return core::fail("invalid version {}", s);
    if (i < 2) text = text.substr(dot + 1);
  }
  if (!pre.empty()) {
    for (std::size_t start = 0;;) {
      auto dot = pre.find('.', start);
      std::string_view id = pre.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (id.empty()) return core::fail("invalid version {}", s);
      v.pre.emplace_back(id);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  return v;
}

// access() lets root write anything; a file without write bits is still not
// this user's to replace.
bool writable(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || ::access(p.c_str(), W_OK) != 0) return false;
  return ::geteuid() != 0 || (st.st_mode & 0222) != 0;
}

bool listed_by_dpkg(const std::filesystem::path& executable, const std::filesystem::path& dpkg_info) {
  std::ifstream list(dpkg_info / "quorin-talvex.list");
  for (std::string line; std::getline(list, line);)
    if (line == executable.string()) return true;
  return false;
}

}  // namespace

core::Result<int> compare_versions(std::string_view a, std::string_view b) {
  SHELL_TRY(Version x, parse_version(a));
  SHELL_TRY(Version y, parse_version(b));
  for (auto [p, q] : {std::pair{x.major, y.major}, {x.minor, y.minor}, {x.patch, y.patch}})
    if (p != q) return p < q ? -1 : 1;
  if (x.pre.empty() || y.pre.empty()) return x.pre.empty() == y.pre.empty() ? 0 : x.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < x.pre.size() && i < y.pre.size(); ++i)
    if (int c = compare_ids(x.pre[i], y.pre[i])) return c;
  return x.pre.size() == y.pre.size() ? 0 : x.pre.size() < y.pre.size() ? -1 : 1;
}

core::Result<Manifest> parse_manifest(const core::Json& j, std::string_view platform) {
  if (!j.is_object()) return core::fail("invalid update manifest: not a JSON object");
  auto text = [](const core::Json& o, const char* k) {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Manifest m;
  m.raw = j;
  m.version = text(j, "version");
  m.notes = text(j, "notes");
  m.pub_date = text(j, "pub_date");
  if (m.version.empty()) return core::fail("invalid update manifest: no version");
  const core::Json* entry = &j;
  if (auto it = j.find("platforms"); it != j.end() && it->is_object()) {
    auto p = it->find(std::string(platform));
    if (p != it->end() && p->is_object()) entry = &*p;
  }
  m.url = text(*entry, "url");
  m.signature = text(*entry, "signature");
  if (m.url.empty() || m.signature.empty())
    return core::fail("the update manifest has no package for platform {}", platform);
  return m;
}

core::Result<void> verify_signature(std::string_view data, std::string_view pubkey, std::string_view signature) {
  SHELL_TRY(PublicKey key, parse_public_key(pubkey));
  SHELL_TRY(std::string file, unbase64(signature, "signature"));
  auto ls = lines_of(file);
  if (ls.size() < 4 || ls[0].rfind("untrusted comment:", 0) != 0 || ls[2].rfind(kTrustedPrefix, 0) != 0)
    return core::fail("invalid signature: not a minisign signature file");
  SHELL_TRY(std::string sig, unbase64(ls[1], "signature"));
  if (sig.size() != 2 + kKeyIdLen + crypto_sign_BYTES) return core::fail("invalid signature: wrong length");
  std::string alg = sig.substr(0, 2);
  if (alg != "Ed" && alg != "ED") return core::fail("invalid signature: unsupported algorithm");
  if (sig.compare(2, kKeyIdLen, key.key_id) != 0)
    return core::fail("the signature was made with another key than the configured one");
  const auto* s = reinterpret_cast<const unsigned char*>(sig.data() + 2 + kKeyIdLen);

  if (sodium_init() < 0) return core::fail("cannot initialise the signature library");
  std::string signed_data(data);
  if (alg == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    signed_data.assign(reinterpret_cast<const char*>(hash), sizeof hash);
  }
  if (crypto_sign_verify_detached(s, reinterpret_cast<const unsigned char*>(signed_data.data()), signed_data.size(),
                                  key.pk) != 0)
    return core::fail("signature verification failed: the package does not match its signature");

  // The trusted comment is bound to the signature by a second one over both.
  std::string trusted = ls[2].substr(std::strlen(kTrustedPrefix));
  SHELL_TRY(std::string global, unbase64(ls[3], "global signature"));
  if (global.size() != crypto_sign_BYTES) return core::fail("invalid signature: wrong global signature length");
  std::string bound(reinterpret_cast<const char*>(s), crypto_sign_BYTES);
  bound += trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(bound.data()), bound.size(), key.pk) != 0)
    return core::fail("signature verification failed: the trusted comment was altered");
  return {};
}

core::Result<std::optional<Manifest>> check(const std::string& endpoint, const std::string& current,
                                            long timeout_ms) {
  core::http::Request req;
  req.url = endpoint;
  req.timeout_ms = timeout_ms;
  req.headers = {{"Accept", "application/json"}};
  SHELL_TRY(auto resp, core::http::perform(req));
  if (resp.status == 204) return std::optional<Manifest>();
  if (!resp.success()) return core::fail("the update server answered status {}", resp.status);
  core::Json j = core::Json::parse(resp.body, nullptr, false);
  SHELL_TRY(Manifest m, parse_manifest(j));
  SHELL_TRY(int order, compare_versions(m.version, current));
  if (order <= 0) return std::optional<Manifest>();
  return std::optional<Manifest>(std::move(m));
}

core::Result<std::string> download(const Manifest& m, const std::string& pubkey, const Progress& progress,
                                   std::shared_ptr<std::atomic<bool>> cancel) {
  core::http::Request req;
  req.url = m.url;
  req.headers = {{"Accept", "application/octet-stream"}};
  req.low_speed_timeout_s = 60;
  req.cancel = std::move(cancel);
  std::string body;
  bool started = false;
  req.on_headers = [&](long status, const std::string&, const core::http::HeaderList& headers) {
    if (status < 200 || status >= 300) return;
    std::optional<std::uint64_t> length;
    for (const auto& [k, v] : headers)
      if (g_ascii_strcasecmp(k.c_str(), "content-length") == 0) length = std::strtoull(v.c_str(), nullptr, 10);
    started = true;
    if (progress.started) progress.started(length);
  };
  req.on_data = [&](const char* data, std::size_t len) {
    body.append(data, len);
    if (started && progress.chunk) progress.chunk(len);
    return true;
  };
  SHELL_TRY(auto resp, core::http::perform(req));
  if (!resp.success()) return core::fail("the update download answered status {}", resp.status);
  // A length announced but not delivered is an interrupted download.
  if (auto len = resp.header("content-length"); len && std::strtoull(len->c_str(), nullptr, 10) != body.size())
    return core::fail("the update download was interrupted");
  QTRY(verify_signature(body, pubkey, m.signature));
  return body;
}

core::Result<void> replaceable(const std::filesystem::path& executable, const std::filesystem::path& dpkg_info) {
  if (!writable(executable) || !writable(executable.parent_path()) || listed_by_dpkg(executable, dpkg_info))
    return core::fail("{}", kPackageManagedText);
  return {};
}

core::Result<void> install(const std::filesystem::path& executable, std::string_view package) {
  if (package.empty()) return core::fail("the update package is empty");
  struct stat st {};
  unsigned mode = ::stat(executable.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0755;
  return write_file_atomic(executable, package, mode | 0100);
}

}  // namespace shell::update
