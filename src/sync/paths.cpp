/*
 * Translates between the service's (device, path) pairs and places on the local disk, working from
 * a config and slug map the caller passes in. Going in, local_target sends this device's own nodes
 * through root_for_rel and other devices' nodes to a share mirror first, then a device mirror.
 * Going out, to_rel turns a local path back into a service path, and mirror_sources presents the
 * mirror folders as roots of their devices. Outside names are checked before they are joined, and
 * folder clashes are judged on lists of components. The time helpers at the end stand apart.
 */
#include "sync/paths.h"

#include <sys/stat.h>

#include <chrono>

#include "platform/host.h"

namespace devsync {

namespace {

std::string_view trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return trim_trailing_slashes(s);
}

// P matches R when R equals P or R begins with P (trailing "/" removed) and "/".
bool path_matches(std::string_view configured, std::string_view r) {
  // The "/" after the prefix keeps siblings apart: "docs" takes "docs/a" but not "docs2/a".
  if (r == configured) return true;
  std::string_view p = trim_trailing_slashes(configured);
  return r.size() > p.size() && r.substr(0, p.size()) == p && r[p.size()] == '/';
}

std::string lossy(const fs::path& p) { return platform::utf8_lossy(p.string()); }

// Lexically normal, without a trailing separator.
fs::path normal(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // lexically_normal keeps a final separator, so "/a/b/" has an empty filename and is cut to
  // "/a/b". A bare "/" has no relative part and stays whole, as it has no parent to fall back to.
  if (n.has_relative_path() && !n.has_filename()) n = n.parent_path();
  return n;
}

}  // namespace

bool valid_component(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

bool valid_service_path(std::string_view s) {
  // A leading "/" must go: joining an absolute path to a base with fs::path replaces the base. An
  // empty path passes and stands for the top of the tree.
  if (s.find('\0') != std::string_view::npos || s.starts_with("/")) return false;
  std::size_t at = 0;
  while (at <= s.size()) {
    std::size_t end = s.find('/', at);
    if (end == std::string_view::npos) end = s.size();
    // Whole components are compared, so "a/../b" fails while "a..b" passes.
    if (s.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  return true;
}

bool usable_local_root(std::string_view s) {
  return !s.empty() && s.front() == '/' && s.find('\0') == std::string_view::npos;
}

std::string device_folder(std::int64_t id, const std::map<std::int64_t, std::string>& slugs) {
  auto it = slugs.find(id);
  if (it != slugs.end() && valid_component(it->second)) return it->second;
  return "device-" + std::to_string(id);
}

// The answer points into `roots`, so it is good only while that vector lives and is not changed.
// Order matters: with nested roots, the one listed first wins.
std::optional<std::pair<const RootCfg*, LocalTarget>> root_for_rel(const std::vector<RootCfg>& roots,
                                                                   std::string_view rel) {
  if (!valid_service_path(rel)) return std::nullopt;
  for (const auto& r : roots) {
    if (!r.enabled || !usable_local_root(r.localPath)) continue;
    if (r.kind == "file") {
      // A file root takes exactly its own path. Its base is the folder holding the file and rel
      // the file's local name, which may differ from the name in relPath.
      if (rel != r.relPath) continue;
      fs::path p(r.localPath);
      return std::make_pair(&r, LocalTarget{p.parent_path(), p.filename()});
    }
    std::string_view p = trim_trailing_slashes(r.relPath);
    if (p.empty()) return std::make_pair(&r, LocalTarget{r.localPath, fs::path(rel)});
    if (rel == p) return std::make_pair(&r, LocalTarget{r.localPath, {}});
    if (rel.size() > p.size() && rel.substr(0, p.size()) == p && rel[p.size()] == '/') {
      // The remainder starts with "/", and left so it would be absolute and make full() drop the
      // base. With relPath "docs", rel "docs/a/b" gives "/a/b", then "a/b".
      std::string_view rest = rel.substr(p.size());
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      return std::make_pair(&r, LocalTarget{r.localPath, fs::path(rest)});
    }
  }
  return std::nullopt;
}

std::optional<fs::path> share_folder(const std::string& mirror_root, const ShareMirrorCfg& s) {
  if (!valid_component(s.ownerUsername) || !valid_component(s.deviceSlug) || !valid_service_path(s.path))
    return std::nullopt;
  fs::path p = fs::path(mirror_root) / s.ownerUsername / s.deviceSlug;
  // Appending an empty path would leave a trailing separator on the folder.
  if (!s.path.empty()) p /= s.path;
  return p;
}

namespace {

std::vector<std::string> components(std::string_view s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= s.size()) {
    std::size_t end = s.find('/', at);
    if (end == std::string_view::npos) end = s.size();
    // Empty components are dropped, so "a//b/" and "a/b" both give {a, b} and compare as the same
    // place.
    if (end > at) out.emplace_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::vector<std::string> share_place(const ShareMirrorCfg& s) {
  std::vector<std::string> out = {s.ownerUsername, s.deviceSlug};
  for (auto& c : components(s.path)) out.push_back(std::move(c));
  return out;
}

// One place is the other or lies below it.
bool overlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Comparing the shorter length finds nesting in either direction: {bob, laptop} overlaps {bob},
  // but not {bob, phone}. A place with no components would overlap everything; device_place and
  // share_place put at least one in.
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

}  // namespace

std::vector<std::string> device_place(std::int64_t id, std::string_view path,
                                      const std::map<std::int64_t, std::string>& slugs) {
  std::vector<std::string> out = {device_folder(id, slugs)};
  for (auto& c : components(path)) out.push_back(std::move(c));
  return out;
}

const ShareMirrorCfg* share_in_place(const SyncConfig& cfg, const std::vector<std::string>& place) {
  for (const auto& s : cfg.shareMirrors)
    if (s.enabled && overlap(share_place(s), place)) return &s;
  return nullptr;
}

const MirrorCfg* mirror_in_place_of(const SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs,
                                    const ShareMirrorCfg& s) {
  if (!s.enabled) return nullptr;
  for (const auto& m : cfg.mirrors)
    if (m.enabled && overlap(share_place(s), device_place(m.sourceDeviceId, m.sourcePath, slugs))) return &m;
  return nullptr;
}

bool mirror_refused(const SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs, const MirrorCfg& m) {
  return share_in_place(cfg, device_place(m.sourceDeviceId, m.sourcePath, slugs)) != nullptr;
}

std::optional<LocalTarget> local_target(const SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs,
                                        std::int64_t device_id, std::string_view path) {
  if (!valid_service_path(path)) return std::nullopt;
  // This device's own nodes are placed by its roots alone; when no root takes the path, the
  // mirrors are not tried.
  if (cfg.deviceId && *cfg.deviceId == device_id) {
    auto r = root_for_rel(cfg.roots, path);
    if (!r) return std::nullopt;
    return r->second;
  }
  std::string root = mirror_root(cfg);
  for (const auto& s : cfg.shareMirrors) {
    if (!s.enabled || s.deviceId != device_id || !path_matches(s.path, path)) continue;
    if (!valid_component(s.ownerUsername) || !valid_component(s.deviceSlug)) continue;
    // rel carries the full service path, not the part below the share: owner "bob", slug "laptop"
    // and path "docs/a" give "bob/laptop/docs/a". keep = 2 covers the owner and slug folders.
    return LocalTarget{root, fs::path(s.ownerUsername) / s.deviceSlug / path, 2};
  }
  for (const auto& m : cfg.mirrors) {
    if (!m.enabled || m.sourceDeviceId != device_id) continue;
    // path_matches with an empty configured path takes only an empty path, so a mirror of the
    // whole device has to skip that test.
    if (!m.sourcePath.empty() && !path_matches(m.sourcePath, path)) continue;
    if (mirror_refused(cfg, slugs, m)) continue;
    fs::path rel = device_folder(device_id, slugs);
    if (!path.empty()) rel /= path;
    // Device 7 without a usable slug and path "docs/a" gives "device-7/docs/a"; keep = 1 covers
    // the device folder.
    return LocalTarget{root, rel, 1};
  }
  return std::nullopt;
}

std::optional<std::string> to_rel(const RootCfg& root, const fs::path& path) {
  fs::path base = normal(root.localPath);
  fs::path p = normal(path);
  if (root.kind == "file") {
    if (p != base) return std::nullopt;
    return root.relPath;
  }
  auto bi = base.begin(), be = base.end();
  auto pi = p.begin(), pe = p.end();
  // Walking by component keeps "/home/ab" from counting as below "/home/a". Afterwards `pi` stands
  // at the first part below the root.
  for (; bi != be; ++bi, ++pi)
    if (pi == pe || *pi != *bi) return std::nullopt;
  std::string rest;
  for (; pi != pe; ++pi) {
    if (pi->empty()) continue;
    if (!rest.empty()) rest += '/';
    rest += platform::utf8_lossy(pi->string());
  }
  for (auto& c : rest)
    if (c == '\\') c = '/';
  if (rest.empty()) return root.relPath;
  std::string_view rp = trim_trailing_slashes(root.relPath);
  // An empty relPath returns the remainder alone, since joining would put a "/" in front.
  // Otherwise relPath "work/" and remainder "a/b.txt" give "work/a/b.txt".
  if (root.relPath.empty()) return rest;
  return std::string(rp) + "/" + rest;
}

std::vector<MirrorSource> mirror_sources(const SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs,
                                         const std::map<std::int64_t, std::vector<RootCfg>>& roots_cache) {
  std::vector<MirrorSource> out;
  fs::path root(mirror_root(cfg));
  for (const auto& m : cfg.mirrors) {
    if (!m.enabled || mirror_refused(cfg, slugs, m)) continue;
    auto slug = slugs.find(m.sourceDeviceId);
    auto roots = roots_cache.find(m.sourceDeviceId);
    // The slug is required here even though device_folder has a fallback: a mirror is not offered
    // as a source under a folder name that could change once the slug is known.
    if (slug == slugs.end() || roots == roots_cache.end()) continue;
    const std::string folder = device_folder(m.sourceDeviceId, slugs);  // an unusable slug: device-{id}
    std::string_view s = trim_slashes(m.sourcePath);
    if (!valid_service_path(s)) continue;
    for (const auto& r : roots->second) {
      if (!r.enabled || r.mode != "rw") continue;
      std::string_view rp = trim_slashes(r.relPath);
      if (!valid_service_path(rp)) continue;  // a peer's relPath may not climb out of the mirror
      std::string rel, kind;
      // The root lies within the mirrored part, so it is taken whole: source "docs" with root
      // "docs/work" gives "docs/work" and keeps the root's kind.
      if (s.empty() || rp == s || (rp.size() > s.size() && rp.starts_with(s) && rp[s.size()] == '/')) {
        rel = rp;
        kind = r.kind;
      } else if (s.size() > rp.size() && s.starts_with(rp) && s[rp.size()] == '/') {
        // The mirrored part lies inside the root, so only that part is offered, as a folder:
        // source "docs/work" with root "docs" gives "docs/work".
        rel = s;
        kind = "dir";
      } else {
        continue;
      }
      bool dup = false;
      // Mirrors "docs" and "docs/work" of one device can both yield "docs/work"; the first is kept
      // so that no tree is listed twice.
      for (const auto& o : out) dup |= o.device == m.sourceDeviceId && o.root.relPath == rel;
      if (dup) continue;
      fs::path local = root / folder;
      if (!rel.empty()) local /= rel;
      out.push_back({m.sourceDeviceId,
                     RootCfg{.localPath = lossy(local), .relPath = rel, .kind = kind, .mode = "rw", .enabled = true}});
    }
  }
  return out;
}

std::int64_t mtime_ms(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) != 0 ? 0 : mtime_ms(st);
}

std::int64_t mtime_ms(const struct stat& st) {
  // Times before 1970 become 0, the same value as an unreadable file. 5 s and 250,000,000 ns give
  // 5250.
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

std::int64_t stamp_of(const struct stat& st) {
  // The arithmetic is unsigned because overflow then wraps instead of being undefined. The result
  // can be negative and has no order, so it serves only to tell equal from different.
  const auto ctime = static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u + st.st_ctim.tv_nsec;
  return static_cast<std::int64_t>(ctime ^ (static_cast<std::uint64_t>(st.st_ino) * 0x9e3779b97f4a7c15u));
}

std::string iso_of_seconds(std::int64_t secs) {
  if (secs < 0) secs = 0;
  using namespace std::chrono;
  // Taking off the remainder first leaves whole days. 90061 splits into day 1 and 3661 s, giving
  // "1970-01-02T01:01:01Z"; clamping negatives above keeps the remainder from going below zero.
  sys_days days{duration_cast<sys_days::duration>(seconds(secs) - seconds(secs % 86400))};
  year_month_day ymd(days);
  std::int64_t tod = secs % 86400;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod / 3600, (tod / 60) % 60,
                     tod % 60);
}

std::string mtime_iso(const fs::path& p) {
  struct stat st;
  // An unreadable file gets the 1970 start time, so callers receive a well-formed string either
  // way.
  if (::stat(p.c_str(), &st) != 0) return iso_of_seconds(0);
  return iso_of_seconds(st.st_mtim.tv_sec);
}

std::string now_iso() {
  using namespace std::chrono;
  return iso_of_seconds(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace devsync
