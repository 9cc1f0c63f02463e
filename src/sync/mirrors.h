// What this device syncs and where other devices' copies live: roots, mirrors,
// share mirrors and the mirror root.
#pragma once

#include <asio/awaitable.hpp>

#include "sync/sync.h"

namespace devsync {

asio::awaitable<core::Result<void>> sync_set_roots(core::App& app, SyncState& st, std::vector<RootCfg> roots);
asio::awaitable<core::Result<void>> sync_set_mirrors(core::App& app, SyncState& st, std::vector<MirrorCfg> mirrors,
                                                     std::optional<std::string> mirror_root);
// Stores a list that changed elsewhere; true when it differed from the stored one.
bool apply_mirrors_local(SyncState& st, std::vector<MirrorCfg> mirrors);
core::Result<void> sync_set_share_mirrors(core::App& app, SyncState& st, std::vector<ShareMirrorCfg> mirrors);
// Answers the new mirror root.
core::Result<std::string> sync_set_mirror_root(core::App& app, SyncState& st, std::optional<std::string> root,
                                               bool move_existing);
std::optional<std::string> sync_local_path(core::App& app, SyncState& st, std::int64_t device_id,
                                           const std::string& path);
core::Result<std::string> sync_open_device_folder(core::App& app, SyncState& st, std::int64_t device_id);

// Every root queued as changed `ago` before now, so the engine's debounce takes them at once.
void queue_roots(SyncState& st, Clock::duration ago);

}  // namespace devsync
