// The upload run: finding local changes (scan.cpp) and sending them (commit.cpp).
#pragma once

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sync/block_io.h"
#include "sync/engine.h"
#include "sync/index_db.h"
#include "sync/wire.h"

namespace devsync {

// One local change of a run. A run may hold a whole root of them: what they
// share (their base) is shared, and the block list is kept once, in `blocks`
// (wire_change puts it into the change sent).
struct PendingChange {
  std::int64_t ns = 0;
  Change change;
  std::string local;                // empty for a deletion
  std::vector<std::string> blocks;  // as hashed
  std::int64_t size = 0;            // the file's size, time and stamp when it was hashed
  std::int64_t mtime = 0;
  std::optional<std::int64_t> stamp;
  std::shared_ptr<const std::string> base;  // the folder the scan listed it beneath
  std::uint64_t ino = 0;  // its inode then (0: any)
};

using NsPath = std::pair<std::int64_t, std::string>;
// A deque: no copy of the whole list as it grows.
using PendingList = std::deque<PendingChange>;

// Sends the blocks of large files while they are hashed, before the run's
// block check: each block as its digest is taken is checked with the service
// (a few at a time) and, when missing, uploaded with the bytes digested, on a
// few connections. A block added without its bytes is read again and sent
// only if it still has its digest. Any failure only stops it: the run's own check then finds
// what is still missing and reports as it always does. Inert when no client
// can be built.
class EarlyBlocks {
 public:
  EarlyBlocks(core::App& app, SyncState& st, const RunCtx& ctx);
  ~EarlyBlocks();
  EarlyBlocks(const EarlyBlocks&) = delete;
  EarlyBlocks& operator=(const EarlyBlocks&) = delete;
  // Block `index` of the file at `local` (server path `rel`, `size` bytes when
  // listed), with the bytes its digest `hash` was taken of (or none). Waits
  // while too many blocks' bytes are held.
  void add(const Listed& file, const std::string& rel, std::int64_t size, std::size_t index, std::string hash,
           std::string bytes);
  // Waits for the blocks added so far.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A change of this device's in the feed that a commit sent but whose answer
// never arrived: recorded in the index as that answer would have been.
// False when the change is not such a one.
bool learn_lost_commit(IndexDb& db, const NodeChange& ch);

// Sends the changes of a run: missing blocks, commits by namespace, results
// into the index as each answer arrives.
core::Result<void> commit_changes(core::App& app, SyncState& st, IndexDb& db, PendingList changes,
                                  const std::set<NsPath>& exact_moves, const RunCtx& ctx);

}  // namespace devsync
