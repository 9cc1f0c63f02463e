#include "platform/dirs.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace platform {

// Not GLib's g_get_user_config_dir and kin: they keep the first answer for the
// life of the process, take a relative $XDG_* value, fall back to the password
// database when $HOME is unset, and read no $XDG_<NAME>_DIR.
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;  // XDG: relative values are ignored
  return p;
}

std::filesystem::path home_or_root() { return home_dir().value_or("/"); }

std::filesystem::path xdg(const char* var, const char* fallback) {
  if (auto p = env_path(var)) return *p;
  return home_or_root() / fallback;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(name);
    if (v && *v) return std::filesystem::path(v);
  }
  return std::nullopt;
}

std::filesystem::path app_data_dir() { return xdg("XDG_DATA_HOME", ".local/share") / kAppIdentifier; }
std::filesystem::path app_cache_dir() { return xdg("XDG_CACHE_HOME", ".cache") / kAppIdentifier; }
std::filesystem::path config_home() { return xdg("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path user_dir(const std::string& name, const char* fallback) {
  const std::string var = "XDG_" + name + "_DIR";
  if (auto p = env_path(var.c_str())) return *p;
  std::ifstream f(config_home() / "user-dirs.dirs");
  std::string line;
  while (std::getline(f, line)) {
    const std::string key = var + "=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = (home_or_root() / v.substr(v.size() > 5 && v[5] == '/' ? 6 : 5)).string();
    if (!v.empty() && v[0] == '/') return v;
  }
  return home_or_root() / fallback;
}

std::filesystem::path download_dir() { return user_dir("DOWNLOAD", "Downloads"); }

}  // namespace platform
