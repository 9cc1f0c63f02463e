// Starting, stopping and pausing the engine; status, settings, the conflict list, unlinking.
#pragma once

#include <asio/awaitable.hpp>

#include "sync/sync.h"

namespace devsync {

inline const std::vector<std::string> kBuiltinIgnore = {"node_modules/", ".git/", "*.tmp", "~$*", ".DS_Store",
                                                        "Thumbs.db"};

// Stores the session, refreshes the ignore rules and mirrors, and starts the
// engine (or makes the running one pull); answers the status.
asio::awaitable<core::Result<Json>> sync_start(core::App& app, SyncState& st, std::string token, std::string api);
void sync_stop(SyncState& st);
void sync_pause(core::App& app, SyncState& st, bool paused);
// Forgets the registration and the index once the engine has ended.
void sync_unlink(core::App& app, SyncState& st);
// The conflicts not yet dismissed, in the order found.
std::vector<ConflictInfo> sync_conflicts(SyncState& st);
// Dismisses the conflict of a node.
void sync_conflict_done(SyncState& st, std::int64_t node_id);
// The pattern list of an ignore answer (built-in patterns when it has none).
std::vector<std::string> ignore_patterns(const Json& answer);

}  // namespace devsync
