// The local index index.db: one row per synced file and tree (namespace = the
// id of the device that owns the tree on the service). A connection belongs to
// the operation that opened it; lookups answer a failure as none / empty and
// writes drop it, but the connection keeps the first one (health()) for the
// run to fail with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "sync/sync.h"

struct sqlite3;
struct sqlite3_stmt;

namespace devsync {

struct IndexRow {
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // milliseconds since 1970
  std::string hash;
  std::optional<std::int64_t> version_id;
  std::optional<std::string> blocks;  // block hashes joined with ","
  // Where this device last materialised the file; a row only counts as
  // "deleted here" when its file is gone from that place.
  std::optional<std::string> local;
  // stamp_of the file as it was when the row was written; none when unknown
  // (then size and time alone say whether it is unchanged).
  std::optional<std::int64_t> stamp;
};

struct ScanRow;
struct FeedAt;

// A change the pull could not bring in, tried again on later pulls.
struct RetryEntry {
  std::int64_t ns = 0;
  std::string rel;
  std::int64_t node_id = 0;
  std::int64_t version_id = 0;
  std::string change;  // the feed entry as JSON
};

class IndexDb {
 public:
  ~IndexDb();
  IndexDb(const IndexDb&) = delete;
  IndexDb& operator=(const IndexDb&) = delete;

  sqlite3* handle() const { return db_; }
  void begin();
  void commit();
  // Runs `f` once what was written so far is committed: at once outside a
  // transaction, else after the transaction's COMMIT. An event that names a
  // row must not reach a reader (another connection) before the row does.
  void after_commit(std::function<void()> f);
  // sqlite3_step, and a one-off statement's preparation (null on failure);
  // a failure is kept for health().
  int step(sqlite3_stmt* s);
  sqlite3_stmt* prepare(const char* sql);
  // A statement prepared once per connection for the rows written or read
  // per file; reset after use, never finalized by the caller.
  sqlite3_stmt* kept(const char* sql);
  // The first statement of this connection that failed, as its error: writes
  // are not lost in silence, the run that made them fails.
  core::Result<void> health() const;
  // A statement found the file damaged (not a database, malformed).
  bool damaged() const { return damaged_; }
  // db() found the file damaged, set it aside and started a new index.
  bool rebuilt() const { return rebuilt_; }
  // Sets the file aside once this connection is closed.
  void set_aside_when_closed() { aside_on_close_ = true; }

 private:
  friend core::Result<std::unique_ptr<IndexDb>> db(const std::filesystem::path& dir);
  friend std::optional<IndexRow> idx_get(IndexDb&, std::int64_t, std::string_view);
  friend std::optional<std::pair<std::string, IndexRow>> idx_get_by_node(IndexDb&, std::int64_t, std::int64_t);
  friend std::vector<std::pair<std::string, IndexRow>> idx_list_prefix(IndexDb&, std::int64_t, std::string_view);
  friend void idx_scan_prefix(IndexDb&, std::int64_t, std::string_view, const std::function<void(const ScanRow&)>&);
  friend void idx_del(IndexDb&, std::int64_t, std::string_view);
  friend void idx_put(IndexDb&, std::int64_t, std::string_view, const IndexRow&, std::optional<std::int64_t>);
  friend void idx_forget_service(IndexDb&);
  friend void feed_at_put(IndexDb&, const FeedAt&);
  IndexDb() = default;
  sqlite3_stmt* stmt(int which, const char* sql);
  void note(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmts_[10] = {};
  std::map<std::string, sqlite3_stmt*, std::less<>> kept_;
  std::filesystem::path dir_;
  std::optional<std::string> failed_;
  std::vector<std::function<void()>> after_commit_;
  bool damaged_ = false;
  bool rebuilt_ = false;
  bool aside_on_close_ = false;
};

// One transaction for the rows written while it lives: many rows cost one
// journal sync instead of one each.
class IdxBatch {
 public:
  explicit IdxBatch(IndexDb& d) : d_(d) { d_.begin(); }
  ~IdxBatch() { d_.commit(); }
  IdxBatch(const IdxBatch&) = delete;
  IdxBatch& operator=(const IdxBatch&) = delete;

 private:
  IndexDb& d_;
};

// Opens (creating) dir/index.db with WAL and a 5 s busy timeout. A file that
// is not a usable database is set aside (set_index_aside) and a new index
// started in its place: rebuilt() tells the caller.
core::Result<std::unique_ptr<IndexDb>> db(const std::filesystem::path& dir);
// Moves index.db and its WAL files aside as index.db.bad (.bad.1, ...) and
// answers the name; they are kept for inspection, never read again.
std::string set_index_aside(const std::filesystem::path& dir);
std::optional<IndexRow> idx_get(IndexDb& c, std::int64_t ns, std::string_view rel);
std::optional<std::pair<std::string, IndexRow>> idx_get_by_node(IndexDb& c, std::int64_t ns, std::int64_t node);
// A row of the node at another path than `rel`: a node lives at one path, so
// such a row names where it was.
std::optional<std::pair<std::string, IndexRow>> idx_get_by_node_elsewhere(IndexDb& c, std::int64_t ns,
                                                                          std::int64_t node, std::string_view rel);
// The row at `prefix` and every row below it (exact, case-sensitive); an empty
// prefix lists the whole namespace.
std::vector<std::pair<std::string, IndexRow>> idx_list_prefix(IndexDb& c, std::int64_t ns, std::string_view prefix);
// What a scan compares of a row: read in rel order, one row at a time.
struct ScanRow {
  std::string_view rel;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  bool has_version = false;
  std::optional<std::string_view> local;
  std::optional<std::int64_t> stamp;
};
// The rows idx_list_prefix gives, in rel order (byte order), without their
// hash and blocks, handed to `f` one by one; the views last for the call only.
void idx_scan_prefix(IndexDb& c, std::int64_t ns, std::string_view prefix,
                     const std::function<void(const ScanRow&)>& f);
void idx_del(IndexDb& c, std::int64_t ns, std::string_view rel);
// Upsert; an absent version id, node id, block list, local path or stamp keeps the stored one.
void idx_put(IndexDb& c, std::int64_t ns, std::string_view rel, const IndexRow& row,
             std::optional<std::int64_t> node_id);

void retry_put(IndexDb& c, const RetryEntry& e);
void retry_del(IndexDb& c, std::int64_t ns, std::string_view rel);
std::optional<RetryEntry> retry_of_node(IndexDb& c, std::int64_t ns, std::int64_t node_id);
// Every entry of a node, at whatever path: a newer change of the node supersedes them.
void retry_del_node(IndexDb& c, std::int64_t ns, std::int64_t node_id);
std::vector<RetryEntry> retry_list(IndexDb& c);

// Deletions this device committed, with the version each one was based on:
// an edit from another device that the delete did not know of wins over it.
void gone_put(IndexDb& c, std::int64_t ns, std::string_view rel, std::int64_t base_version);
std::optional<std::int64_t> gone_get(IndexDb& c, std::int64_t ns, std::string_view rel);
void gone_del(IndexDb& c, std::int64_t ns, std::string_view rel);
bool gone_any(IndexDb& c);
// The row stays, without its version: the next scan sends the file as new.
void idx_forget_version(IndexDb& c, std::int64_t ns, std::string_view rel);
// The service went back to an older state: every id it gave is forgotten (the
// rows stay, without version or node, so that the next scan sends each file
// as new), and the retry, deletion, sent and conflict lists go. The feed is
// then read again from its start, and this device's own changes there are
// news (replay_pending) until that reading has reached the feed's end
// (replay_done).
void idx_forget_service(IndexDb& c);
bool replay_pending(IndexDb& c);
// The version the row had when the ids were forgotten, if any: a head older
// than it is one the service went back to, behind content synced here.
std::optional<std::int64_t> idx_lost_version(IndexDb& c, std::int64_t ns, std::string_view rel);
// The feed is read again from its start with this device's own changes as
// news (an index started anew knows none of them).
void replay_start(IndexDb& c);
void replay_done(IndexDb& c);
// The highest feed position the service gave in answer to a commit of this
// device (0 when none since the service's ids were last forgotten): a feed
// that ends below it no longer holds what the service took.
std::int64_t acked_seq(IndexDb& c);
void acked_raise(IndexDb& c, std::int64_t seq);
// A commit of this device gave node `node_id` a version, answered at feed
// position `seq`, based on version `base` (kept only for a change based on a
// version): the feed's changes of the node before `seq` are older than the
// one recorded here, and come in normally. Kept until the feed reaches `seq`.
void committed_put(IndexDb& c, std::int64_t ns, std::int64_t node_id, std::int64_t seq, std::int64_t base);
// The base of such a commit answered after feed position `seq`, if any.
std::optional<std::int64_t> committed_base(IndexDb& c, std::int64_t ns, std::int64_t node_id, std::int64_t seq);
void committed_reached(IndexDb& c, std::int64_t seq);
// The last change of the feed this device applied: read again with the page
// after it, it must be the same, or the service is not the one it was.
struct FeedAt {
  std::int64_t seq = 0;
  std::int64_t node_id = 0;
  std::int64_t version_id = 0;
  std::string path;
  std::string hash;  // empty for a folder or a deletion
  bool operator==(const FeedAt&) const = default;
};
std::optional<FeedAt> feed_at_get(IndexDb& c);
void feed_at_put(IndexDb& c, const FeedAt& at);
// Whether any row holds no version (content the service does not have).
bool unsent_any(IndexDb& c);

// A change sent in a commit, kept until its answer is recorded. When the
// answer is lost (the run stopped or the connection dropped after the service
// took it), the feed brings the change back and this tells what it was.
struct SentChange {
  std::int64_t ns = 0;
  std::string rel;
  std::int64_t since = 0;  // the feed position when it was sent: its echo comes later
  bool deleted = false;
  std::optional<std::string> hash;
  std::optional<std::string> moved_from;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::string> blocks;  // joined with ","
  std::string local;
};
void sent_put(IndexDb& c, const SentChange& e);
std::optional<SentChange> sent_get(IndexDb& c, std::int64_t ns, std::string_view rel);
void sent_del(IndexDb& c, std::int64_t ns, std::string_view rel);
// Whether any sent change waits for its answer (none: the feed's own changes
// need no lookup each).
bool sent_any(IndexDb& c);

// The conflicts found and not yet dismissed, in the order found. They outlive
// the process: which versions are this device's own conflict versions decides
// what a delete made here may take away after a restart.
enum class SameConflict { path, node };
// Adds `x` unless an entry of the same path (or node) is there; true when added.
bool conflict_add(IndexDb& c, const ConflictInfo& x, SameConflict same);
std::vector<ConflictInfo> conflict_list(IndexDb& c);
void conflict_del_node(IndexDb& c, std::int64_t node_id);
// The index row's version is this device's own version of an unresolved
// conflict: an edit nobody else has seen yet, never replaced or deleted here.
bool own_conflict_version(IndexDb& c, std::int64_t ns, std::string_view path,
                          const std::optional<std::int64_t>& version);

class SyncState;
// db() for a run of the scan, the pull or a download. When the index was
// started anew, the next pull reads the feed from its start: the files here
// are recorded again, without transfer where they equal the service's.
core::Result<std::unique_ptr<IndexDb>> open_index(SyncState& st, const std::filesystem::path& dir);
// health() of a run's connection; a damaged file is set aside when the
// connection closes, to be started anew by the next run.
core::Result<void> index_health(SyncState& st, IndexDb& c);

// Removes index.db and its WAL files.
void remove_index(const std::filesystem::path& dir);

}  // namespace devsync
