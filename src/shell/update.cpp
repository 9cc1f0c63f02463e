/*
 * Finds, fetches and installs a newer build of the executable. check() yields a manifest only when
 * its version is above the current one, download() returns the package only after its size,
 * signature and version have passed, and install() writes it over the executable. replaceable()
 * tells beforehand whether this user may do that. The functions share no state: the caller carries
 * the manifest and the bytes from step to step and must keep that order.
 */
#include "shell/update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <fstream>

#include "core/http.h"
#include "shell/plugins/plugin_base.h"

namespace shell::update {

namespace {

// access() lets root write anything; a file without write bits is still not
// this user's to replace.
bool writable(const std::filesystem::path& p) {
  // A path that cannot be examined counts as not writable. For root, mode 0555 gives false and
  // 0755 true.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || ::access(p.c_str(), W_OK) != 0) return false;
  return ::geteuid() != 0 || (st.st_mode & 0222) != 0;
}

// The path must equal a whole line of the list. A list that cannot be opened has no lines, so the
// answer is false.
bool listed_by_dpkg(const std::filesystem::path& executable, const std::filesystem::path& dpkg_info) {
  std::ifstream list(dpkg_info / "quorin-talvex.list");
  for (std::string line; std::getline(list, line);)
    if (line == executable.string()) return true;
  return false;
}

}  // namespace

core::Result<std::optional<Manifest>> check(const std::string& endpoint, const std::string& current, long timeout_ms) {
  core::http::Request req;
  req.url = endpoint;
  req.timeout_ms = timeout_ms;
  req.headers = {{"Accept", "application/json"}};
  SHELL_TRY(auto resp, core::http::perform(req));
  if (resp.status == 204) return std::optional<Manifest>();
  if (!resp.success()) return core::fail("the update server answered status {}", resp.status);
  // Exceptions are off: malformed JSON becomes a discarded value, which goes on to parse_manifest.
  core::Json j = core::Json::parse(resp.body, nullptr, false);
  SHELL_TRY(Manifest m, parse_manifest(j));
  SHELL_TRY(int order, compare_versions(m.version, current));
  if (order <= 0) return std::optional<Manifest>();
  return std::optional<Manifest>(std::move(m));
}

core::Result<std::string> download(const Manifest& m, const std::string& pubkey, const std::string& current,
                                   const Progress& progress, std::shared_ptr<std::atomic<bool>> cancel) {
  core::http::Request req;
  req.url = m.url;
  req.headers = {{"Accept", "application/octet-stream"}};
  req.low_speed_timeout_s = 60;
  req.cancel = std::move(cancel);
  std::string body;
  bool started = false;
  bool too_large = false;
  req.on_headers = [&](long status, const std::string&, const core::http::HeaderList& headers) {
    // An answer outside 2xx, such as a redirect, must not start the progress display.
    if (status < 200 || status >= 300) return;
    std::optional<std::uint64_t> length;
    for (const auto& [k, v] : headers)
      if (g_ascii_strcasecmp(k.c_str(), "content-length") == 0) length = std::strtoull(v.c_str(), nullptr, 10);
    too_large = length && *length > kMaxPackage;
    started = true;
    if (progress.started) progress.started(length);
  };
  req.on_data = [&](const char* data, std::size_t len) {
    // Also covers a server that announces no length. body never grows past kMaxPackage, so the
    // subtraction cannot wrap.
    if (too_large || len > kMaxPackage - body.size()) {
      too_large = true;
      return false;
    }
    body.append(data, len);
    if (started && progress.chunk) progress.chunk(len);
    return true;
  };
  auto got = core::http::perform(req);
  // Tested before got, so that a transfer stopped for its size is reported as too large and not as
  // a general failure.
  if (too_large) return core::fail("the update package is larger than {} bytes", kMaxPackage);
  SHELL_TRY(auto resp, std::move(got));
  if (!resp.success()) return core::fail("the update download answered status {}", resp.status);
  // A length announced but not delivered is an interrupted download.
  if (auto len = resp.header("content-length"); len && std::strtoull(len->c_str(), nullptr, 10) != body.size())
    return core::fail("the update download was interrupted");
  SHELL_TRY(std::string trusted, verify_signature(body, pubkey, m.signature));
  // The manifest is not signed: only the version in the trusted comment counts.
  auto version = signed_version(trusted);
  if (!version) return core::fail("the update package's signature names no version");
  SHELL_TRY(int same, compare_versions(*version, m.version));
  if (same != 0) return core::fail("the update package is signed as version {}, not {}", *version, m.version);
  // A correctly signed but older package must not replace a newer build, even when the manifest
  // names the same version.
  SHELL_TRY(int newer, compare_versions(*version, current));
  if (newer <= 0) return core::fail("the update package's version {} is not newer than {}", *version, current);
  return body;
}

core::Result<void> replaceable(const std::filesystem::path& executable, const std::filesystem::path& dpkg_info) {
  // The directory counts too, because replacing a file by rename changes its directory entry.
  if (!writable(executable) || !writable(executable.parent_path()) || listed_by_dpkg(executable, dpkg_info))
    return core::fail("{}", kPackageManagedText);
  return {};
}

core::Result<void> install(const std::filesystem::path& executable, std::string_view package) {
  if (package.empty()) return core::fail("the update package is empty");
  struct stat st {};
  // Keeps the permission bits of the present file, or takes 0755 if it cannot be examined. The
  // owner's execute bit is added below: 0644 becomes 0744.
  unsigned mode = ::stat(executable.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0755;
  return write_file_atomic(executable, package, mode | 0100);
}

}  // namespace shell::update
