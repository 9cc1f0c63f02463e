// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "core/call.h"
#include "sync/sync.h"

namespace devsync::cmd {

// The configuration after the change, deviceKey masked (also sync_register, sync_config).
asio::awaitable<core::Result<core::As<SyncConfig>>> sync_rekey(core::Call& c, std::string token, std::string api,
                                                               std::int64_t id);
// The service's answer, passed on as it is.
asio::awaitable<core::Result<core::As<core::Json>>> sync_resume(core::Call& c, std::string token, std::string api);
core::Result<std::string> sync_fingerprint(core::Call& c);
// A coroutine although its work is synchronous: that work runs through core::blocking. Arguments
// are taken by value because the routine may suspend and needs them afterwards; the call is a
// reference and must outlive it.
asio::awaitable<core::Result<void>> sync_set_share_mirrors(core::Call& c, std::vector<ShareMirrorCfg> mirrors);
core::Result<void> sync_unlink(core::Call& c);
// An empty optional is a successful answer without a path, distinct from an error.
core::Result<std::optional<std::string>> sync_local_path(core::Call& c, std::int64_t id, std::string path);
asio::awaitable<core::Result<std::string>> sync_download(core::Call& c, std::int64_t id, std::string path,
                                                         std::int64_t version, std::string hash);
core::Result<std::string> sync_open_device_folder(core::Call& c, std::int64_t id);
core::Result<std::string> sync_default_mirror_root(core::Call& c);
// Plain and synchronous, unlike sync_set_mirrors, which is awaited and also takes a root.
core::Result<bool> sync_apply_mirrors(core::Call& c, std::vector<MirrorCfg> mirrors);
asio::awaitable<core::Result<std::string>> sync_set_mirror_root(core::Call& c, std::optional<std::string> root,
                                                                bool move);
asio::awaitable<core::Result<void>> sync_set_mirrors(core::Call& c, std::vector<MirrorCfg> mirrors,
                                                     std::optional<std::string> root);
asio::awaitable<core::Result<void>> sync_set_roots(core::Call& c, std::vector<RootCfg> roots);
// `replace` and `root` may be absent and are passed on that way, with no default put in here.
asio::awaitable<core::Result<core::As<SyncConfig>>> sync_register(core::Call& c, std::string token, std::string api,
                                                                  std::string name, std::string platform,
                                                                  std::optional<std::int64_t> replace,
                                                                  std::vector<RootCfg> roots,
                                                                  std::optional<std::string> root);
core::Result<void> sync_conflict_done(core::Call& c, std::int64_t node_id);
// A JSON array, empty if there are no conflicts.
core::Result<core::As<std::vector<ConflictInfo>>> sync_conflicts(core::Call& c);
core::Result<void> sync_rescan(core::Call& c);
// Returns once the pull is requested, without waiting for it, so success says nothing about the
// pull's outcome.
core::Result<void> sync_pull_now(core::Call& c);
// One command for both directions: `paused` carries the wanted state, it does not toggle.
core::Result<void> sync_pause(core::Call& c, bool paused);
core::Result<core::As<Status>> sync_status(core::Call& c);
core::Result<void> sync_stop(core::Call& c);
// Gives the status as its answer, in the same form as sync_status.
asio::awaitable<core::Result<core::As<Status>>> sync_start(core::Call& c, std::string token, std::string api);
core::Result<core::As<SyncConfig>> sync_config(core::Call& c);

}  // namespace devsync::cmd
