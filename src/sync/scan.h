// The upload run: finding local changes (scan.cpp) and sending them (commit.cpp).
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sync/engine.h"
#include "sync/index_db.h"
#include "sync/wire.h"

namespace devsync {

// One local change of a run.
struct PendingChange {
  std::int64_t ns = 0;
  Change change;
  std::string local;                // empty for a deletion
  std::vector<std::string> blocks;  // as hashed
  std::int64_t size = 0;            // the file's size and time when it was hashed
  std::int64_t mtime = 0;
};

using NsPath = std::pair<std::int64_t, std::string>;

// Sends the changes of a run: missing blocks, commits by namespace, results
// into the index as each answer arrives.
core::Result<void> commit_changes(core::App& app, SyncState& st, IndexDb& db, std::vector<PendingChange> changes,
                                  const std::set<NsPath>& exact_moves, const RunCtx& ctx);

}  // namespace devsync
