// Directories of the platform: home, the application's data and cache folders
// (named after the application identifier), downloads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kAppIdentifier = "com.quorin.talvex";

// $HOME, then $USERPROFILE; none when neither is set.
std::optional<std::filesystem::path> home_dir();
// $XDG_DATA_HOME or ~/.local/share, plus the identifier.
std::filesystem::path app_data_dir();
// $XDG_CACHE_HOME or ~/.cache, plus the identifier.
std::filesystem::path app_cache_dir();
// $XDG_CONFIG_HOME or ~/.config.
std::filesystem::path config_home();
// The user's downloads folder (xdg user-dirs), else ~/Downloads.
std::filesystem::path download_dir();
// A folder of xdg user-dirs by its name ("DOCUMENTS", "DESKTOP", "VIDEOS"):
// $XDG_<NAME>_DIR, then user-dirs.dirs, else ~/<fallback>.
std::filesystem::path user_dir(const std::string& name, const char* fallback);

}  // namespace platform
