// The permission check of plug-in commands: whether a window may call a command
// key ("plugin:fs|stat"), and whether a URL or a path lies within the scopes of
// that command's grants. Built once from the context's table; immutable, so any
// thread may use it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "core/result.h"

namespace shell {

// The folders that path patterns name ("$HOME/**"): HOME, DOWNLOAD, DOCUMENT,
// DESKTOP, VIDEO, APPDATA.
using BaseDirs = std::map<std::string, std::filesystem::path>;
BaseDirs user_base_dirs();

class Permissions {
 public:
  Permissions(const context::PermissionTable& table, const BaseDirs& dirs);

  bool granted(std::string_view key, std::string_view window) const;
  // The failure names the command and the refused value.
  core::Result<void> check_url(std::string_view key, const std::string& url) const;
  // The resolved path on success: the operation must act on it, not on the text.
  core::Result<std::filesystem::path> check_path(std::string_view key, const std::string& path) const;

 private:
  struct Scoped {
    std::vector<std::string> allow_urls, deny_urls;
    std::vector<std::filesystem::path> allow_dirs, deny_dirs;
  };
  const Scoped* scope_of(std::string_view key) const;

  const context::PermissionTable& table_;
  std::map<std::string, Scoped, std::less<>> scopes_;
};

// "plugin:fs|read_dir not allowed ...": the refusal of a command without a grant.
std::string not_granted_text(std::string_view key);

// An absolute path without NUL bytes, normalised lexically, with the symlinks
// of its longest existing prefix resolved.
core::Result<std::filesystem::path> resolve_path(const std::string& path);
// Whether `url` matches a scope pattern: scheme, host ("*" any, "*.domain" any
// sub-domain), port (the scheme's default unless given; any for host "*") and
// a path glob ("*" any run of characters), compared on the parsed URL.
bool url_matches(std::string_view pattern, const std::string& url);

}  // namespace shell
