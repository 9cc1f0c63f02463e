// Where the nodes of the service's trees live on this device, and the checks
// every name from the service or a peer passes before it becomes a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/sync.h"

namespace devsync {

// A folder name taken from outside: non-empty, not "." or "..", no "/" or NUL.
bool valid_component(std::string_view s);
// A service path: relative, no ".." component, no NUL anywhere.
bool valid_service_path(std::string_view s);
// A local path we may scan or write under: absolute, no NUL.
bool usable_local_root(std::string_view s);

// The folder of device `id` under the mirror root: its slug when that is a
// valid folder name, else "device-{id}".
std::string device_folder(std::int64_t id, const std::map<std::int64_t, std::string>& slugs);

// A local place: `base` is the folder the tree is kept in (never removed, the
// pull writes nothing outside it), `rel` the part below it.
struct LocalTarget {
  fs::path base;
  fs::path rel;
  int keep = 0;  // leading components of rel that are layout (device, owner, slug folders): never removed
  fs::path full() const { return rel.empty() ? base : base / rel; }
};

// The local place of the node (device_id, path), or none when no root, mirror
// or share mirror of this device takes it.
std::optional<LocalTarget> local_target(const SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs,
                                        std::int64_t device_id, std::string_view path);
// The first enabled root that takes `rel`, with the local place of `rel` under it.
std::optional<std::pair<const RootCfg*, LocalTarget>> root_for_rel(const std::vector<RootCfg>& roots,
                                                                   std::string_view rel);
// The server path of a local path under `root`.
std::optional<std::string> to_rel(const RootCfg& root, const fs::path& path);

// The folder of a writable-or-not share mirror, or none when its names are unusable.
std::optional<fs::path> share_folder(const std::string& mirror_root, const ShareMirrorCfg& s);

// No folder serves two mirrors: a device mirror's folder and a share
// mirror's meet where the friend's user name is the slug of one of the user's
// devices. Places are the folder names below the mirror root; two overlap
// when one is the other or lies below it.
std::vector<std::string> device_place(std::int64_t id, std::string_view path,
                                      const std::map<std::int64_t, std::string>& slugs);
// The enabled share mirror whose place overlaps `place`, if any.
const ShareMirrorCfg* share_in_place(const SyncConfig& cfg, const std::vector<std::string>& place);
// The enabled device mirror whose place overlaps that of `s` (enabled), if any.
const MirrorCfg* mirror_in_place_of(const SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs,
                                    const ShareMirrorCfg& s);
// A device mirror whose place a share mirror holds is not served here: the
// commands refuse such a pair, so one is met only when the list came from
// another device or a slug became known later. Its files stay as they are.
bool mirror_refused(const SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs, const MirrorCfg& m);

struct MirrorSource {
  std::int64_t device = 0;
  RootCfg root;  // localPath = the local mirror folder
};
// The writable mirror trees: enabled mirrors of devices whose slug and roots are known.
std::vector<MirrorSource> mirror_sources(const SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs,
                                         const std::map<std::int64_t, std::vector<RootCfg>>& roots_cache);

// Modification time in ms since 1970 (0 when unreadable), links followed.
std::int64_t mtime_ms(const fs::path& p);
std::int64_t mtime_ms(const struct stat& st);
// The file's inode and status-change time folded into one number: a file put
// in another's place (a swap through a temporary name, an extraction that
// keeps times) or written with its old time set back changes it, whatever
// its size and modification time say.
std::int64_t stamp_of(const struct stat& st);
// "2024-02-29T23:59:59Z" of a file's modification time, and of now.
std::string mtime_iso(const fs::path& p);
std::string now_iso();
std::string iso_of_seconds(std::int64_t secs);

}  // namespace devsync
