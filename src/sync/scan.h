// The upload run: finding local changes (scan.cpp) and sending them (commit.cpp).
#pragma once

#include <deque>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sync/block_io.h"
#include "sync/index_db.h"
#include "sync/scan_rows.h"
#include "sync/state.h"
#include "sync/wire.h"

namespace devsync {

// What a change tells the service (wire_change makes the Change sent of it),
// kept small: a run may hold a whole root of them.
struct PendingFields {
  std::string_view path;            // kept by the run (or the caller) for the change's life
  std::optional<std::string> hash;  // none for a deletion
  std::unique_ptr<std::string> movedFrom;
  std::optional<std::int64_t> baseVersionId;
  std::uint64_t size = 0;       // of the content hashed
  std::int64_t mtime_secs = 0;  // the file's time, sent as an ISO text
  bool deleted = false;
};

// One local change of a run.
struct PendingChange {
  std::int64_t ns = 0;
  PendingFields change;
  std::unique_ptr<std::string> local;                // none for a deletion, and when `place` gives it (own_local)
  std::unique_ptr<std::vector<std::string>> blocks;  // as hashed; none when one_block or no block
  std::int64_t size = 0;                             // the file's size, time and stamp when it was hashed
  std::int64_t mtime = 0;
  std::optional<std::int64_t> stamp;
  const TreePlace* place = nullptr;  // the tree the scan listed it in (none: not read again)
  std::uint64_t ino = 0;             // its inode then (0: any)
  bool own_local = false;            // its local path is the tree's own path of its server path
  bool one_block = false;            // its one block is its content's hash

  std::string local_path() const;
  std::span<const std::string> block_list() const;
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

// One upload run: a full scan (no list) or the dirty paths.
core::Result<void> scan_and_commit(core::App& app, SyncState& st, const std::optional<std::vector<std::string>>& dirty,
                                   const RunCtx& ctx = {});

}  // namespace devsync
