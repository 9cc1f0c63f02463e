// The download half of the engine: the change feed page by page (pull.cpp),
// bringing one file to a version (apply.cpp), and the whole-version download
// the on-demand download shares.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>

#include "sync/block_io.h"
#include "sync/index_db.h"
#include "sync/paths.h"
#include "sync/safe_fs.h"
#include "sync/state.h"
#include "sync/wire.h"

namespace devsync {

// A version downloaded ahead of its turn: a temporary file in the target's
// folder whose content has the version's hash.
struct Fetched {
  Fd dir;
  std::optional<TempFile> tmp;
  FileHash got;
};

// What one page of the pull works with.
struct PageCtx {
  core::App& app;
  SyncState& st;
  const Client& client;
  const RunCtx& run;
  SyncConfig cfg;
  std::map<std::int64_t, std::string> slugs;
  IndexDb& db;
  std::int64_t own = 0;
  // Versions fetched ahead, by version id; a change takes its own out.
  std::map<std::int64_t, Fetched> fetched;
  // Whether the retry list may hold rows (none: nothing to clear per change).
  bool retries = true;
  // Whether this device has deletions on record (none: no edit can win over one).
  bool gone = true;
  // Whether commits of this device wait for their answer (none: its own
  // changes in the feed are not looked up one by one).
  bool sent = true;
  // Whether rows without a version of the service's exist (none: this
  // device's own changes in the feed need no look at their rows).
  bool unsent = true;
  // The feed is read again from a service that went back: this device's own
  // changes in it are taken like any other's.
  bool replay = false;
  // Changes of earlier pulls tried again, the feed read to its end since.
  bool again = false;
  // The last file version of each node from another device that a later
  // change of the page superseded: it may be an edit that wins over this
  // device's delete.
  std::map<std::int64_t, const NodeChange*> edits{};
  // When a transfer was last shown: fetched files are shown at most every 100 ms.
  std::chrono::steady_clock::time_point shown{};
};

// The outcome of one change: recorded (or rightly passed by), or to be tried
// again on a later pull.
enum class Applied { done, retry };

// Brings the file of a live change to its version (index and local-content
// shortcuts, move by node id, rebuild from blocks, whole download). An error
// ends the pull.
core::Result<Applied> apply_file(PageCtx& pg, const NodeChange& ch, const LocalTarget& target);

// The local file is queued as changed 10 s ago: the engine's next pass scans it.
void rescan_soon(PageCtx& pg, const LocalTarget& t);

// After a file of `t` was removed or moved away here: its folders left empty
// go, up to the tree's own folder. A folder the file never was in, or that
// holds anything else, stays.
void drop_emptied_folders(const LocalTarget& t);

// The service was restored from an older state (`why` tells how that showed:
// a feed position below the one reached, a node given with an older version
// or another content under a version, a commit given another file's node).
// Every id it gave this device is forgotten, the feed is read from its start, and the next full scan sends
// what the service lost (only the blocks it lacks go up). Said once in the
// log and in the status of the pull.
core::Result<void> forget_service(SyncState& st, const std::string& why);

// GET the whole version into the file `fd`, hashing what arrives; `progress`
// gets the fraction done. A non-2xx answer fails with the api_err text. With
// the version's declared size, an answer that runs past it fails.
core::Result<FileHash> download_version(const Client& c, std::int64_t version_id, int fd,
                                        std::optional<std::uint64_t> declared,
                                        const std::function<void(float)>& progress);

// Whether the service lists `version_id` among the node's versions; none
// when it refuses the list.
core::Result<std::optional<bool>> node_has_version(const Client& c, std::int64_t node, std::int64_t version_id);

// What the service's history of a node says of a content this device holds
// for it, when the ids the service gave were forgotten (it came back from an
// older state) and its head is other content:
// - lost_conflict: a conflict version of this device's that lost to the head;
// - older: an earlier version, which the head followed (with no delete
//   between them);
// - lost_newer: not there, and the head is this device's (`own`): the
//   content followed it, and the service lost it;
// - unsure: not there, and the head came from elsewhere, before the content
//   or after the restore (or the list was refused).
enum class HeldContent { lost_conflict, older, lost_newer, unsure };
core::Result<HeldContent> content_held(const Client& c, std::int64_t node, const std::string& hash, std::int64_t own);

// The size of version `version_id` of node `node` in the service's version
// list; none when the list answers outside 2xx or lacks the version or its size.
core::Result<std::optional<std::uint64_t>> version_size(const Client& c, std::int64_t node, std::int64_t version_id);

// The block names of version `version_id` of node `node`, as the service's
// version list gives them (text elements only); none when the list answers
// outside 2xx, lacks the version or its block array, or names anything but a
// digest (the names go into request paths).
core::Result<std::optional<std::vector<std::string>>> version_blocks(const Client& c, std::int64_t node,
                                                                     std::int64_t version_id);

// The version of a change fetched block by block on a few connections at once
// into the file `fd`, each block checked against its name, the whole-file
// digest taken meanwhile; `progress` gets the fraction done. None (and nothing
// written) when the service gives no block list that cuts the file's size into
// 4 MiB blocks. A block that fails its check fails with code corrupt; one
// answered outside 2xx with the api_err text.
core::Result<std::optional<FileHash>> download_blocks(const Client& c, const NodeChange& ch, int fd,
                                                      const std::function<void(float)>& progress);

// One pull of the change feed.
core::Result<void> pull(core::App& app, SyncState& st, const RunCtx& ctx = {});

}  // namespace devsync
