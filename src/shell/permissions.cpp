/*
 * Decides whether a command is granted to a window and which URLs and folders it may reach. The
 * constructor turns the scopes of the permission table into lists of allowed and denied URL
 * patterns and folders for each command. granted() looks only at the window grants, while
 * check_url and check_path use those lists. In both checks a deny match wins over an allow match,
 * and a command without a scope is refused. Folders and checked paths both go through
 * resolve_path, so they are compared in the same form.
 */
#include "shell/permissions.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "platform/dirs.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// '*' matches any run of characters, '/' included.
bool glob(std::string_view pat, std::string_view s) {
  std::size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = i;
    } else if (p < pat.size() && pat[p] == s[i]) {
      ++p;
      ++i;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last '*' takes one more character and matching resumes just after it.
      // Earlier stars need no second try, since the last one can take up any difference.
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

struct ParsedUrl {
  std::string scheme, host, path;
  long port = 0;
};

std::optional<ParsedUrl> parse_url(const std::string& text) {
  // curl reads the text as a C string and would stop at a NUL, so the URL checked would not be the
  // whole URL given.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  CURLU* u = curl_url();
  std::optional<ParsedUrl> out;
  // The flag lets URLs parse whose scheme curl itself cannot transfer.
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr, *path = nullptr, *query = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      ParsedUrl p;
      p.scheme = lower(scheme);
      p.host = lower(host);
      if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) p.port = std::atol(port);
      if (curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK) p.path = path;
      // The query becomes part of the text the path pattern is matched with: "/a?x=1" fits "/a*"
      // but not "/a".
      if (curl_url_get(u, CURLUPART_QUERY, &query, 0) == CURLUE_OK) p.path += std::string("?") + query;
      out = std::move(p);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_free(path);
    curl_free(query);
  }
  curl_url_cleanup(u);
  return out;
}

long default_port(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

// Compares whole path components, not characters, so "/data/ab" is not below "/data/a".
bool below(const fs::path& p, const fs::path& base) {
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
    if (bi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *bi) return false;
  }
  // Something must remain after the base: the folder itself does not count as below itself, even
  // when written with a trailing separator.
  return pi != p.end() && !pi->empty();
}

}  // namespace

BaseDirs user_base_dirs() {
  fs::path home = platform::home_dir().value_or("/");
  return {
      {"HOME", home},
      {"DOWNLOAD", platform::download_dir()},
      {"DOCUMENT", platform::user_dir("DOCUMENTS", "Documents")},
      {"DESKTOP", platform::user_dir("DESKTOP", "Desktop")},
      {"VIDEO", platform::user_dir("VIDEOS", "Videos")},
      {"APPDATA", platform::app_data_dir()},
  };
}

core::Result<fs::path> resolve_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return core::fail("path contains a NUL byte");
  fs::path p(path);
  if (!p.is_absolute()) return core::fail("path must be absolute: {}", path);
  p = p.lexically_normal();
  std::error_code ec;
  // Resolves symbolic links in the part of the path that exists and accepts a missing rest, so a
  // file still to be created can be checked too.
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (ec) return core::fail("cannot resolve {}: {}", path, ec.message());
  return resolved;
}

bool url_matches(std::string_view pattern, const std::string& url) {
  auto sep = pattern.find("://");
  if (sep == std::string_view::npos) return false;
  std::string scheme = lower(std::string(pattern.substr(0, sep)));
  std::string_view rest = pattern.substr(sep + 3);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path_glob = slash == std::string_view::npos ? std::string_view("/*") : rest.substr(slash);
  std::string host_pat = lower(std::string(authority));
  long port = 0;
  if (auto colon = host_pat.rfind(':'); colon != std::string::npos && host_pat.find(']') == std::string::npos) {
    // "localhost:8080" is split into host "localhost" and port 8080; 0 stays for a pattern that
    // names no port.
    port = std::atol(host_pat.c_str() + colon + 1);
    host_pat.resize(colon);
  }

  auto u = parse_url(url);
  if (!u || u->scheme != scheme) return false;
  if (host_pat == "*") {
    if (u->host.empty()) return false;
  } else if (host_pat.rfind("*.", 0) == 0) {
    // The suffix keeps its dot: "*.a.org" gives ".a.org", which fits "x.a.org" but neither "a.org"
    // nor "xa.org".
    std::string suffix = host_pat.substr(1);
    if (u->host.size() <= suffix.size() || u->host.compare(u->host.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
  } else if (u->host != host_pat) {
    return false;
  }
  if (host_pat != "*" && u->port != (port ? port : default_port(scheme))) return false;
  return glob(path_glob, u->path.empty() ? "/" : u->path);
}

std::string not_granted_text(std::string_view key) {
  return fmt::format("{} not allowed: the command is not granted to this window", key);
}

Permissions::Permissions(const context::PermissionTable& table, const BaseDirs& dirs) : table_(table) {
  auto dir_of = [&](const std::string& pattern) -> std::optional<fs::path> {
    // "$NAME/**": everything below that folder.
    if (pattern.size() < 4 || pattern[0] != '$' || pattern.compare(pattern.size() - 3, 3, "/**") != 0)
      return std::nullopt;
    auto it = dirs.find(pattern.substr(1, pattern.size() - 4));
    if (it == dirs.end()) return std::nullopt;
    auto r = resolve_path(it->second.string());
    return r ? std::optional<fs::path>(*r) : std::nullopt;
  };
  for (const auto& [key, grants] : table.commands) {
    for (const auto& g : grants) {
      // A grant whose index names no scope adds nothing to the lists; granted() still counts it.
      if (g.scope < 0 || g.scope >= static_cast<int>(table.scopes.size())) continue;
      // All grants of one command add to the same entry.
      Scoped& s = scopes_[key];
      const auto& rec = table.scopes[static_cast<std::size_t>(g.scope)];
      // The first pass reads the allow records, the second the deny records.
      for (int deny = 0; deny < 2; ++deny) {
        for (const core::Json& v : deny ? rec.deny : rec.allow) {
          if (v.contains("url") && v["url"].is_string())
            (deny ? s.deny_urls : s.allow_urls).push_back(v["url"].get<std::string>());
          if (v.contains("path") && v["path"].is_string())
            if (auto d = dir_of(v["path"].get<std::string>())) (deny ? s.deny_dirs : s.allow_dirs).push_back(*d);
        }
      }
    }
  }
}

bool Permissions::granted(std::string_view key, std::string_view window) const {
  // Null means the table has no grants for this command.
  const auto* grants = table_.grants(key);
  if (!grants) return false;
  return std::any_of(grants->begin(), grants->end(), [&](const auto& g) { return g.window == window; });
}

const Permissions::Scoped* Permissions::scope_of(std::string_view key) const {
  auto it = scopes_.find(key);
  return it == scopes_.end() ? nullptr : &it->second;
}

core::Result<void> Permissions::check_url(std::string_view key, const std::string& url) const {
  const Scoped* s = scope_of(key);
  auto any = [&](const std::vector<std::string>& pats) {
    return std::any_of(pats.begin(), pats.end(), [&](const std::string& p) { return url_matches(p, url); });
  };
  if (!s || any(s->deny_urls) || !any(s->allow_urls))
    return core::fail("{} not allowed: url {} is outside the command's scope", key, url);
  return {};
}

core::Result<fs::path> Permissions::check_path(std::string_view key, const std::string& path) const {
  auto resolved = resolve_path(path);
  if (!resolved) return core::fail("{} not allowed: {}", key, resolved.error());
  const Scoped* s = scope_of(key);
  auto any = [&](const std::vector<fs::path>& dirs) {
    return std::any_of(dirs.begin(), dirs.end(), [&](const fs::path& d) { return below(*resolved, d); });
  };
  if (!s || any(s->deny_dirs) || !any(s->allow_dirs))
    return core::fail(core::Code::denied, "{} not allowed: path {} is outside the command's scope", key, path);
  // Answers the resolved path, because that form, not the text passed in, was compared with the
  // folders.
  return *resolved;
}

}  // namespace shell
