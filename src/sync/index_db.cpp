/*
 * Keeps the local state of the sync in one SQLite file per folder: a row for each (ns, rel) with
 * what is known of that file, and small tables for retries, sent changes, conflicts and the
 * position in the feed. db opens the file, replaces a damaged one once, adds what the schema lacks
 * and returns an IndexDb. The other functions take a statement from that object, bind it, step it
 * and then reset or finalize it. Failures are mostly not returned by them: the connection keeps
 * the first one, and health reports it after a batch.
 */
#include "sync/index_db.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fs.h"
#include "core/log.h"

namespace devsync {

namespace {

// db runs this on the file it opens and takes the result as the test for damage. On an index that
// already has its table it changes nothing.
constexpr const char* kCreate =
    "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS files (ns INTEGER NOT NULL, rel TEXT NOT NULL, size "
    "INTEGER, mtime INTEGER, hash TEXT, version_id INTEGER, node_id INTEGER, PRIMARY KEY(ns, rel));";
// SQLite has no IF NOT EXISTS for ADD COLUMN, so on an index that has the column the statement
// fails, and db leaves that result unread. A new index gets the column the same way, as kCreate
// does not name it.
constexpr const char* kAddBlocks = "ALTER TABLE files ADD COLUMN blocks TEXT;";
constexpr const char* kAddLocal = "ALTER TABLE files ADD COLUMN local TEXT;";
constexpr const char* kAddStamp = "ALTER TABLE files ADD COLUMN stamp INTEGER;";
// The version a row had when the service's ids were last forgotten.
constexpr const char* kAddLostVersion = "ALTER TABLE files ADD COLUMN lost_version INTEGER;";
constexpr const char* kCreateRetry =
    "CREATE TABLE IF NOT EXISTS retry (ns INTEGER NOT NULL, rel TEXT NOT NULL, node_id INTEGER, version_id "
    "INTEGER, change TEXT, PRIMARY KEY(ns, rel));";

// version_id is the base version gone_put was given for the path; a later put for the same path
// replaces it.
constexpr const char* kCreateGone =
    "CREATE TABLE IF NOT EXISTS gone (ns INTEGER NOT NULL, rel TEXT NOT NULL, version_id INTEGER, "
    "PRIMARY KEY(ns, rel));";

constexpr const char* kCreateSent =
    "CREATE TABLE IF NOT EXISTS sent (ns INTEGER NOT NULL, rel TEXT NOT NULL, since INTEGER, deleted INTEGER, "
    "hash TEXT, moved_from TEXT, size INTEGER, mtime INTEGER, blocks TEXT, local TEXT, PRIMARY KEY(ns, rel));";

// There is no key here: conflict_add keeps doubles out by path or by node, as its caller asks, and
// conflict_list orders by rowid.
constexpr const char* kCreateConflicts =
    "CREATE TABLE IF NOT EXISTS conflicts (node_id INTEGER, path TEXT, device_id INTEGER, version_id INTEGER, "
    "head_version_id INTEGER, at TEXT);";

// Holds one position at most, because feed_at_put empties the table before it inserts.
constexpr const char* kCreateFeedAt =
    "CREATE TABLE IF NOT EXISTS feed_at (seq INTEGER, node_id INTEGER, version_id INTEGER, path TEXT, hash TEXT);";

// Set while the feed is read again from its start after the service went
// back; it outlives a pull that fails or a process that ends on the way.
constexpr const char* kCreateReplay = "CREATE TABLE IF NOT EXISTS replay (pending INTEGER);";

// The highest feed position a commit answer of the service gave.
constexpr const char* kCreateAcked = "CREATE TABLE IF NOT EXISTS acked (seq INTEGER);";

// This device's commits of a node, with the feed position of their answer and
// the version each was based on, until the feed reaches that position.
constexpr const char* kCreateCommitted =
    "CREATE TABLE IF NOT EXISTS committed (ns INTEGER NOT NULL, node_id INTEGER NOT NULL, seq INTEGER, base INTEGER, "
    "PRIMARY KEY(ns, node_id));";

// Not unique, since two paths of one ns can carry the same node id; idx_get_by_node_elsewhere
// looks for just that case.
constexpr const char* kCreateNodeIndex = "CREATE INDEX IF NOT EXISTS files_node ON files (ns, node_id);";
// The rows not yet taken by the service, asked for once per page of the feed:
// without it each ask reads the whole table, and reading back a first sync of
// a million files took time by the square of their number.
constexpr const char* kCreateUnsentIndex =
    "CREATE INDEX IF NOT EXISTS files_unsent ON files (ns) WHERE version_id IS NULL;";

// The column order is a contract with read_row, which reads by position. Queries that also return
// rel put it in front and have read_row start at column 1.
constexpr const char* kGet =
    "SELECT size, mtime, hash, version_id, blocks, local, stamp FROM files WHERE ns=?1 AND rel=?2";
constexpr const char* kGetByNode =
    "SELECT rel, size, mtime, hash, version_id, blocks, local, stamp FROM files WHERE ns=?1 AND node_id=?2";
// Rows below a prefix by a range of the binary collation: exact and case-sensitive,
// unlike LIKE ("0" is the byte after "/").
constexpr const char* kListPrefix =
    "SELECT rel, size, mtime, hash, version_id, blocks, local, stamp FROM files WHERE ns=?1 AND (rel=?2 OR (rel>=?3 "
    "AND rel<?4))";
constexpr const char* kListAll =
    "SELECT rel, size, mtime, hash, version_id, blocks, local, stamp FROM files WHERE ns=?1";
// One range up to the byte after "/", in key order, so that no sort is
// needed; what lies in the range without being the prefix or below it
// ("Docs-old" for "Docs") is passed over by the reader.
constexpr const char* kScanPrefix =
    "SELECT rel, size, mtime, typeof(hash), version_id, local, stamp FROM files WHERE ns=?1 AND rel>=?2 AND rel<?3 "
    "ORDER BY rel";
// The scans ask for typeof(hash) because they check only that a row has a text hash and do not
// read its value.
constexpr const char* kScanAll =
    "SELECT rel, size, mtime, typeof(hash), version_id, local, stamp FROM files WHERE ns=?1 ORDER BY rel";
constexpr const char* kDel = "DELETE FROM files WHERE ns=?1 AND rel=?2";
// On a path already present, size, mtime and hash are replaced, while the columns under COALESCE
// keep their old value when the new one is null. A put without a version therefore cannot clear a
// known one; idx_forget_version does that. lost_version is not named and survives a put.
constexpr const char* kPut =
    "INSERT INTO files (ns, rel, size, mtime, hash, version_id, node_id, blocks, local, stamp) VALUES "
    "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10) ON CONFLICT(ns, rel) DO UPDATE SET size=excluded.size, mtime=excluded.mtime, "
    "hash=excluded.hash, version_id=COALESCE(excluded.version_id, files.version_id), "
    "node_id=COALESCE(excluded.node_id, files.node_id), blocks=COALESCE(excluded.blocks, files.blocks), "
    "local=COALESCE(excluded.local, files.local), stamp=COALESCE(excluded.stamp, files.stamp)";

// Slots in the fixed statement array of IndexDb. Each value must stay with one SQL text, because
// stmt looks at the text only while the slot is empty.
enum Which { kGetI, kGetByNodeI, kListPrefixI, kListAllI, kDelI, kPutI, kScanPrefixI, kScanAllI };

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the step.
// The length is passed because a string_view need not end in a zero byte.
void bind_text(sqlite3_stmt* s, int i, std::string_view v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// An absent value is bound as null and not passed over: a cached statement keeps its bindings
// across a reset, and the value of the previous call would be written again.
template <class T>
void bind_opt(sqlite3_stmt* s, int i, const std::optional<T>& v) {
  if (!v)
    sqlite3_bind_null(s, i);
  else if constexpr (std::is_same_v<T, std::string>)
    bind_text(s, i, *v);
  else
    sqlite3_bind_int64(s, i, *v);
}

// Anything but text, null included, gives nullopt. The type is asked first because
// sqlite3_column_text may convert the value, and the byte count after it so that it fits the text
// returned.
std::optional<std::string> col_text(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) != SQLITE_TEXT) return std::nullopt;
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}

// Columns from `first`: size, mtime, hash, version_id, blocks, local.
std::optional<IndexRow> read_row(sqlite3_stmt* s, int first) {
  // A row without an integer size and mtime and a text hash counts as absent. The other columns
  // may be null and then stay unset.
  if (sqlite3_column_type(s, first) != SQLITE_INTEGER || sqlite3_column_type(s, first + 1) != SQLITE_INTEGER)
    return std::nullopt;
  auto hash = col_text(s, first + 2);
  if (!hash) return std::nullopt;
  IndexRow r;
  r.size = sqlite3_column_int64(s, first);
  r.mtime = sqlite3_column_int64(s, first + 1);
  r.hash = std::move(*hash);
  if (sqlite3_column_type(s, first + 3) == SQLITE_INTEGER) r.version_id = sqlite3_column_int64(s, first + 3);
  r.blocks = col_text(s, first + 4);
  r.local = col_text(s, first + 5);
  // The stamp is the seventh column, so a query read here must return seven from `first` on.
  if (sqlite3_column_type(s, first + 6) == SQLITE_INTEGER) r.stamp = sqlite3_column_int64(s, first + 6);
  return r;
}

// Expects the values bound and rel in column 0, and leaves the statement reset for its next use.
// Rows that read_row refuses are left out. An error ends the loop just as the end of the data
// does; step has recorded it for health.
std::vector<std::pair<std::string, IndexRow>> collect(IndexDb& c, sqlite3_stmt* s) {
  std::vector<std::pair<std::string, IndexRow>> out;
  while (c.step(s) == SQLITE_ROW) {
    auto rel = col_text(s, 0);
    auto row = read_row(s, 1);
    if (rel && row) out.emplace_back(std::move(*rel), std::move(*row));
  }
  sqlite3_reset(s);
  return out;
}

// Extended result codes hold the primary code in their low byte: 267 (SQLITE_CORRUPT_VTAB) masks
// to 11 (SQLITE_CORRUPT). Busy, I/O and disk-full errors are not damage and must not cost the user
// the index.
bool damage_code(int rc) {
  rc &= 0xff;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// A new index is built whole under another name and then renamed into place:
// a first start killed while creating it (a file still empty, a first page
// not yet written, a journal beside it) leaves no index.db that the next
// start would take for a damaged one.
core::Result<void> create_whole(const std::filesystem::path& dir) {
  const std::string file = (dir / "index.db").string();
  const std::string building = (dir / "index.db.new").string();
  // What an earlier attempt left goes first, its logs included, so that the new database does not
  // start beside a log written for another file.
  for (const char* left : {"", "-wal", "-shm", "-journal"}) ::unlink((building + left).c_str());
  sqlite3* h = nullptr;
  int rc =
      sqlite3_open_v2(building.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  char* err = nullptr;
  if (rc == SQLITE_OK) {
    ::chmod(building.c_str(), 0600);
    rc = sqlite3_exec(h, kCreate, nullptr, nullptr, &err);
  }
  // Copied before the close, while the connection still has its message. The handle can be null
  // when the open ran out of memory, and then the general text of the code is used.
  std::string msg = err ? err : h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
  sqlite3_free(err);
  // The last connection's close folds the log into the file and removes it.
  const int closed = sqlite3_close(h);
  // A close that was refused may leave pages in the log, which a rename of the main file would not
  // take along, so it counts as a failure and nothing is renamed.
  if (rc == SQLITE_OK && closed != SQLITE_OK) {
    rc = closed;
    msg = sqlite3_errstr(closed);
  }
  // The half-built file may stay behind under its own name; the next attempt unlinks it.
  if (rc != SQLITE_OK) return core::fail("{}", msg);
  // Logs of an index no longer here belong to no file.
  for (const char* left : {"-wal", "-shm"}) ::unlink((file + left).c_str());
  if (::rename(building.c_str(), file.c_str()) != 0) return core::fail("{}", std::strerror(errno));
  return {};
}

// An index file cut to nothing, with no log beside it that holds its pages.
bool emptied(const std::filesystem::path& dir) {
  struct stat sb, wal;
  return ::stat((dir / "index.db").c_str(), &sb) == 0 && sb.st_size == 0 &&
         (::stat((dir / "index.db-wal").c_str(), &wal) != 0 || wal.st_size == 0);
}

}  // namespace

// Statements are finalized first, since sqlite3_close refuses a connection that still has some.
// The file is moved aside only after the close, so this connection no longer uses it under its old
// name.
IndexDb::~IndexDb() {
  for (auto* s : stmts_) sqlite3_finalize(s);
  for (auto& [sql, s] : kept_) sqlite3_finalize(s);
  sqlite3_close(db_);
  if (aside_on_close_)
    core::log::warn("sync", "sync: bozuk index.db {} olarak kenara kondu; yeniden kurulacak", set_index_aside(dir_));
}

// Prepares on first use and hands out the same statement from then on, so a caller must reset it
// and must not ask for it again while still stepping it. A failed prepare leaves the slot null and
// is tried again next time.
sqlite3_stmt* IndexDb::stmt(int which, const char* sql) {
  if (!stmts_[which]) stmts_[which] = prepare(sql);
  return stmts_[which];
}

// Looks statements up by the content of the SQL, so callers with equal text share one. The same
// care as with stmt applies: reset after use, no nested use. A failed prepare is not stored.
sqlite3_stmt* IndexDb::kept(const char* sql) {
  auto it = kept_.find(std::string_view(sql));
  if (it != kept_.end()) return it->second;
  sqlite3_stmt* s = prepare(sql);
  if (s) kept_.emplace(sql, s);
  return s;
}

// A direct caller owns the statement and must finalize it; stmt and kept put it in their caches,
// which the destructor frees. Null means a failure that is already noted.
sqlite3_stmt* IndexDb::prepare(const char* sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
  note(rc);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return nullptr;
  }
  return s;
}

// A caller that looks only for SQLITE_ROW cannot tell an error from the end of the data, so the
// error is recorded here.
int IndexDb::step(sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  note(rc);
  return rc;
}

// Must follow the failing call directly, because sqlite3_errmsg speaks of the latest call on the
// connection. The first message is kept, as later errors may only follow from it, and damaged_ is
// not reset by a later success.
void IndexDb::note(int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  damaged_ = damaged_ || damage_code(rc);
  if (!failed_) failed_ = sqlite3_errmsg(db_);
}

// Asking does not clear the failure, so a caller can run a whole batch and ask once at its end.
core::Result<void> IndexDb::health() const {
  if (failed_) return core::fail("index.db: {}", *failed_);
  return {};
}

// SQLite does not nest BEGIN: a second one before the commit fails and is noted as an error.
void IndexDb::begin() { note(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr)); }
void IndexDb::commit() {
  const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  note(rc);
  // The queue is emptied before its entries run, so one that registers further work does not
  // change the list being walked. After a failed COMMIT the entries are dropped without running,
  // since what they wait for was not committed.
  auto due = std::move(after_commit_);
  after_commit_.clear();
  if (rc == SQLITE_OK)
    for (auto& f : due) f();
}

// Autocommit is on exactly when no transaction is open; there is then nothing to wait for and `f`
// runs at once.
void IndexDb::after_commit(std::function<void()> f) {
  if (sqlite3_get_autocommit(db_))
    f();
  else
    after_commit_.push_back(std::move(f));
}

// Returns a connection with the full schema, creating the folder and the file when they are
// absent. A damaged file is set aside and replaced once; a second failure, or one that is not
// damage, goes back to the caller and leaves the file in place.
core::Result<std::unique_ptr<IndexDb>> db(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::fail("{}", ec.message());
  std::unique_ptr<IndexDb> c;
  std::string file = (dir / "index.db").string();
  // Opening and creating take turns, across threads and processes: a file
  // another connection has only just created is empty too, and is not one
  // cut to nothing.
  core::Fd turn(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // An advisory lock on the folder itself, which exists before any index does and is not renamed
  // with it. A signal only restarts the wait; after any other failure the opening goes on without
  // the lock.
  if (turn)
    while (::flock(turn.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  // A damaged file once, then the new index in its place.
  for (bool rebuilt = false;; rebuilt = true) {
    // Only ENOENT means that there is no index yet. After another stat error the file may well
    // exist, and create_whole would rename a new one over it.
    if (struct stat sb; ::stat(file.c_str(), &sb) != 0 && errno == ENOENT)
      if (auto made = create_whole(dir); !made) return core::fail("{}", made.error());
    c.reset(new IndexDb);
    c->dir_ = dir;
    // Lets the holder of the connection learn that this index took the place of a damaged one and
    // starts without its rows.
    c->rebuilt_ = rebuilt;
    const bool cut_to_nothing = emptied(dir);  // before the open, which creates an empty file
    int rc = sqlite3_open_v2(file.c_str(), &c->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // SQLite can give out a handle even when the open fails. The message is copied first, and the
    // destructor of `c` closes the handle on return.
    if (rc != SQLITE_OK) {
      std::string msg = c->db_ ? sqlite3_errmsg(c->db_) : sqlite3_errstr(rc);
      return core::fail("{}", msg);
    }
    ::chmod(file.c_str(), 0600);
    // A statement waits up to 5000 ms for another connection's lock before it fails as busy.
    sqlite3_busy_timeout(c->db_, 5000);
    char* err = nullptr;
    // SQLite takes an empty file for a new database and would fill it without an error, so a file
    // cut to nothing is given the code for damage here and no statement is run on it.
    rc = cut_to_nothing ? SQLITE_NOTADB : sqlite3_exec(c->db_, kCreate, nullptr, nullptr, &err);
    if (rc == SQLITE_OK) break;
    // For a file cut to nothing no statement ran and the connection has no error to tell of, hence
    // the text of the code itself.
    std::string msg = err ? err : rc == SQLITE_NOTADB ? sqlite3_errstr(rc) : sqlite3_errmsg(c->db_);
    sqlite3_free(err);
    // A locked or read-only file is reported and left where it is. `rebuilt` ends the loop after
    // one replacement, so a folder where new files fail too cannot keep it going.
    if (rebuilt || !damage_code(rc)) return core::fail("{}", msg);
    // Closes the connection before set_index_aside renames the file and its logs.
    c.reset();
    core::log::warn("sync", "sync: index.db kullanılamıyor ({}), {} olarak kenara kondu; yeniden kuruluyor", msg,
                    set_index_aside(dir));
  }
  // Each statement commits on its own; NORMAL keeps WAL commits off fsync.
  sqlite3_exec(c->db_, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  sqlite3_exec(c->db_, kAddBlocks, nullptr, nullptr, nullptr);
  sqlite3_exec(c->db_, kAddLocal, nullptr, nullptr, nullptr);
  sqlite3_exec(c->db_, kAddStamp, nullptr, nullptr, nullptr);
  sqlite3_exec(c->db_, kAddLostVersion, nullptr, nullptr, nullptr);
  sqlite3_exec(c->db_, kCreateRetry, nullptr, nullptr, nullptr);
  sqlite3_exec(c->db_, kCreateGone, nullptr, nullptr, nullptr);
  sqlite3_exec(c->db_, kCreateSent, nullptr, nullptr, nullptr);
  sqlite3_exec(c->db_, kCreateConflicts, nullptr, nullptr, nullptr);
  sqlite3_exec(c->db_, kCreateFeedAt, nullptr, nullptr, nullptr);
  sqlite3_exec(c->db_, kCreateReplay, nullptr, nullptr, nullptr);
  sqlite3_exec(c->db_, kCreateAcked, nullptr, nullptr, nullptr);
  sqlite3_exec(c->db_, kCreateCommitted, nullptr, nullptr, nullptr);
  // Finding a file by its node (a move from another device) without reading every row.
  sqlite3_exec(c->db_, kCreateNodeIndex, nullptr, nullptr, nullptr);
  sqlite3_exec(c->db_, kCreateUnsentIndex, nullptr, nullptr, nullptr);
  return c;
}

// nullopt stands for no such row, for a row read_row refuses and for an error alike; health tells
// the last case apart. The values are copied out before the reset, which ends the life of SQLite's
// column buffers.
std::optional<IndexRow> idx_get(IndexDb& c, std::int64_t ns, std::string_view rel) {
  sqlite3_stmt* s = c.stmt(kGetI, kGet);
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s, 1, ns);
  bind_text(s, 2, rel);
  std::optional<IndexRow> out;
  if (c.step(s) == SQLITE_ROW) out = read_row(s, 0);
  sqlite3_reset(s);
  return out;
}

namespace {

// The first row a by-node statement finds, its path with it.
std::optional<std::pair<std::string, IndexRow>> node_row(IndexDb& c, sqlite3_stmt* s) {
  std::optional<std::pair<std::string, IndexRow>> out;
  // Steps once only; the reset drops whatever further rows the statement would have found.
  if (c.step(s) == SQLITE_ROW) {
    auto rel = col_text(s, 0);
    auto row = read_row(s, 1);
    if (rel && row) out.emplace(std::move(*rel), std::move(*row));
  }
  sqlite3_reset(s);
  return out;
}

}  // namespace

// With several paths on one node it is not fixed which one comes back, as the query has no order.
std::optional<std::pair<std::string, IndexRow>> idx_get_by_node(IndexDb& c, std::int64_t ns, std::int64_t node) {
  sqlite3_stmt* s = c.stmt(kGetByNodeI, kGetByNode);
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s, 1, ns);
  sqlite3_bind_int64(s, 2, node);
  return node_row(c, s);
}

// With node 7 stored at both "a.txt" and "b.txt", asking with rel "b.txt" gives "a.txt"; when
// "b.txt" is the only row, nothing.
std::optional<std::pair<std::string, IndexRow>> idx_get_by_node_elsewhere(IndexDb& c, std::int64_t ns,
                                                                          std::int64_t node, std::string_view rel) {
  sqlite3_stmt* s = c.kept(
      "SELECT rel, size, mtime, hash, version_id, blocks, local, stamp FROM files WHERE ns=?1 AND node_id=?2 AND "
      "rel<>?3 LIMIT 1");
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s, 1, ns);
  sqlite3_bind_int64(s, 2, node);
  bind_text(s, 3, rel);
  return node_row(c, s);
}

std::vector<std::pair<std::string, IndexRow>> idx_list_prefix(IndexDb& c, std::int64_t ns, std::string_view prefix) {
  std::string_view trimmed = prefix;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // A prefix that is empty or made of slashes alone asks for each row of the ns.
  if (trimmed.empty()) {
    sqlite3_stmt* s = c.stmt(kListAllI, kListAll);
    if (!s) return {};
    sqlite3_bind_int64(s, 1, ns);
    return collect(c, s);
  }
  sqlite3_stmt* s = c.stmt(kListPrefixI, kListPrefix);
  if (!s) return {};
  std::string lo = std::string(trimmed) + "/";
  std::string hi = std::string(trimmed) + "0";
  sqlite3_bind_int64(s, 1, ns);
  // The prefix is bound untrimmed here: "Docs" also returns a row named "Docs", while "Docs/"
  // returns what lies below it and not that row.
  bind_text(s, 2, prefix);
  bind_text(s, 3, lo);
  bind_text(s, 4, hi);
  return collect(c, s);
}

// Hands the rows to `f` one by one in key order without collecting them first. The cached
// statement is in use until the end, so `f` must not start another scan of the same kind on this
// connection.
void idx_scan_prefix(IndexDb& c, std::int64_t ns, std::string_view prefix,
                     const std::function<void(const ScanRow&)>& f) {
  std::string_view trimmed = prefix;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  sqlite3_stmt* s = trimmed.empty() ? c.stmt(kScanAllI, kScanAll) : c.stmt(kScanPrefixI, kScanPrefix);
  if (!s) return;
  sqlite3_bind_int64(s, 1, ns);
  // From the prefix itself ("a/b" sorts before "a/b/...") or, for one that
  // ends in "/", from the trimmed prefix and "/".
  std::string lo = prefix.size() == trimmed.size() ? std::string(prefix) : std::string(trimmed) + "/";
  std::string hi = std::string(trimmed) + "0";
  if (!trimmed.empty()) {
    bind_text(s, 2, lo);
    bind_text(s, 3, hi);
  }
  // The view points into SQLite's own buffer and is good until the next step or reset.
  auto text = [&](int i) {
    return std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                            static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
  };
  while (c.step(s) == SQLITE_ROW) {
    // The rows read_row would refuse are left out, as idx_list_prefix leaves them.
    if (sqlite3_column_type(s, 0) != SQLITE_TEXT || sqlite3_column_type(s, 1) != SQLITE_INTEGER ||
        sqlite3_column_type(s, 2) != SQLITE_INTEGER || text(3) != "text")
      continue;
    ScanRow r;
    r.rel = text(0);
    // For "Docs" the range runs up to "Docs0" and so holds "Docs-old", because '-' sorts before
    // '/'. Its byte at position 4 is '-', so it is passed over, while "Docs/a" has the slash there
    // and goes to `f`.
    if (!trimmed.empty() && r.rel != prefix &&
        !(r.rel.size() > trimmed.size() && r.rel.starts_with(trimmed) && r.rel[trimmed.size()] == '/'))
      continue;
    r.size = sqlite3_column_int64(s, 1);
    r.mtime = sqlite3_column_int64(s, 2);
    r.has_version = sqlite3_column_type(s, 4) == SQLITE_INTEGER;
    if (sqlite3_column_type(s, 5) == SQLITE_TEXT) r.local = text(5);
    if (sqlite3_column_type(s, 6) == SQLITE_INTEGER) r.stamp = sqlite3_column_int64(s, 6);
    f(r);
  }
  sqlite3_reset(s);
}

void idx_del(IndexDb& c, std::int64_t ns, std::string_view rel) {
  sqlite3_stmt* s = c.stmt(kDelI, kDel);
  if (!s) return;
  sqlite3_bind_int64(s, 1, ns);
  bind_text(s, 2, rel);
  c.step(s);
  sqlite3_reset(s);
}

void idx_put(IndexDb& c, std::int64_t ns, std::string_view rel, const IndexRow& row,
             std::optional<std::int64_t> node_id) {
  sqlite3_stmt* s = c.stmt(kPutI, kPut);
  if (!s) return;
  sqlite3_bind_int64(s, 1, ns);
  bind_text(s, 2, rel);
  sqlite3_bind_int64(s, 3, row.size);
  sqlite3_bind_int64(s, 4, row.mtime);
  bind_text(s, 5, row.hash);
  // Absent options are bound as null, which kPut reads as "keep what the row has".
  bind_opt(s, 6, row.version_id);
  bind_opt(s, 7, node_id);
  bind_opt(s, 8, row.blocks);
  bind_opt(s, 9, row.local);
  bind_opt(s, 10, row.stamp);
  c.step(s);
  sqlite3_reset(s);
}

namespace {

// Runs one statement on (ns, rel) and, with `version`, a third parameter.
void run_on(IndexDb& c, const char* sql, std::int64_t ns, std::string_view rel,
            std::optional<std::int64_t> version = std::nullopt) {
  sqlite3_stmt* s = c.kept(sql);
  if (!s) return;
  sqlite3_bind_int64(s, 1, ns);
  bind_text(s, 2, rel);
  if (version) sqlite3_bind_int64(s, 3, *version);
  c.step(s);
  sqlite3_reset(s);
  // A reset keeps the bindings; this lets go of the copied path and leaves no old version for the
  // next use of the statement.
  sqlite3_clear_bindings(s);
}

}  // namespace

// REPLACE removes the old row and inserts a new one with a higher rowid, so an entry put again
// moves to the end of retry_list.
void retry_put(IndexDb& c, const RetryEntry& e) {
  sqlite3_stmt* s =
      c.prepare("INSERT OR REPLACE INTO retry (ns, rel, node_id, version_id, change) VALUES (?1,?2,?3,?4,?5)");
  if (!s) return;
  sqlite3_bind_int64(s, 1, e.ns);
  bind_text(s, 2, e.rel);
  sqlite3_bind_int64(s, 3, e.node_id);
  sqlite3_bind_int64(s, 4, e.version_id);
  bind_text(s, 5, e.change);
  c.step(s);
  sqlite3_finalize(s);
}

void retry_del(IndexDb& c, std::int64_t ns, std::string_view rel) {
  run_on(c, "DELETE FROM retry WHERE ns=?1 AND rel=?2", ns, rel);
}

namespace {

// `where` becomes part of the SQL and must be a literal from the code; values go through bindings.
// `node` is the pair (ns, node_id) and belongs with a clause that uses ?1 and ?2.
std::vector<RetryEntry> retries_where(IndexDb& c, const char* where,
                                      std::optional<std::pair<std::int64_t, std::int64_t>> node) {
  std::vector<RetryEntry> out;
  std::string sql = fmt::format("SELECT ns, rel, node_id, version_id, change FROM retry {} ORDER BY rowid", where);
  sqlite3_stmt* s = c.prepare(sql.c_str());
  if (!s) return out;
  if (node) {
    sqlite3_bind_int64(s, 1, node->first);
    sqlite3_bind_int64(s, 2, node->second);
  }
  while (c.step(s) == SQLITE_ROW) {
    RetryEntry e;
    e.ns = sqlite3_column_int64(s, 0);
    e.rel = col_text(s, 1).value_or("");
    e.node_id = sqlite3_column_int64(s, 2);
    e.version_id = sqlite3_column_int64(s, 3);
    e.change = col_text(s, 4).value_or("");
    out.push_back(std::move(e));
  }
  sqlite3_finalize(s);
  return out;
}

}  // namespace

std::vector<RetryEntry> retry_list(IndexDb& c) { return retries_where(c, "", std::nullopt); }

std::optional<RetryEntry> retry_of_node(IndexDb& c, std::int64_t ns, std::int64_t node_id) {
  auto found = retries_where(c, "WHERE ns=?1 AND node_id=?2", std::pair{ns, node_id});
  if (found.empty()) return std::nullopt;
  // Several paths can have an entry for one node. The rows come in rowid order, so the last is the
  // one put most recently.
  return std::move(found.back());
}

void retry_del_node(IndexDb& c, std::int64_t ns, std::int64_t node_id) {
  sqlite3_stmt* s = c.prepare("DELETE FROM retry WHERE ns=?1 AND node_id=?2");
  if (!s) return;
  sqlite3_bind_int64(s, 1, ns);
  sqlite3_bind_int64(s, 2, node_id);
  c.step(s);
  sqlite3_finalize(s);
}

void gone_put(IndexDb& c, std::int64_t ns, std::string_view rel, std::int64_t base_version) {
  run_on(c, "INSERT OR REPLACE INTO gone (ns, rel, version_id) VALUES (?1,?2,?3)", ns, rel, base_version);
}

std::optional<std::int64_t> gone_get(IndexDb& c, std::int64_t ns, std::string_view rel) {
  sqlite3_stmt* s = c.prepare("SELECT version_id FROM gone WHERE ns=?1 AND rel=?2");
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s, 1, ns);
  bind_text(s, 2, rel);
  std::optional<std::int64_t> out;
  if (c.step(s) == SQLITE_ROW) out = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return out;
}

void gone_del(IndexDb& c, std::int64_t ns, std::string_view rel) {
  run_on(c, "DELETE FROM gone WHERE ns=?1 AND rel=?2", ns, rel);
}

// When the query cannot be prepared the answer is false, whereas sent_any answers true in that
// case.
bool gone_any(IndexDb& c) {
  sqlite3_stmt* s = c.prepare("SELECT 1 FROM gone LIMIT 1");
  if (!s) return false;
  bool any = c.step(s) == SQLITE_ROW;
  sqlite3_finalize(s);
  return any;
}

// kPut keeps a known version when it is given none, so clearing one needs its own statement.
// Afterwards the row counts as unsent for unsent_any.
void idx_forget_version(IndexDb& c, std::int64_t ns, std::string_view rel) {
  run_on(c, "UPDATE files SET version_id=NULL WHERE ns=?1 AND rel=?2", ns, rel);
}

// The NOT NULL condition makes a row without a lost version give no result; read as an integer,
// the null would come back as version 0.
std::optional<std::int64_t> idx_lost_version(IndexDb& c, std::int64_t ns, std::string_view rel) {
  sqlite3_stmt* s = c.kept("SELECT lost_version FROM files WHERE ns=?1 AND rel=?2 AND lost_version IS NOT NULL");
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s, 1, ns);
  bind_text(s, 2, rel);
  std::optional<std::int64_t> out;
  if (c.step(s) == SQLITE_ROW) out = sqlite3_column_int64(s, 0);
  sqlite3_reset(s);
  return out;
}

std::optional<FeedAt> feed_at_get(IndexDb& c) {
  sqlite3_stmt* s = c.kept("SELECT seq, node_id, version_id, path, hash FROM feed_at LIMIT 1");
  if (!s) return std::nullopt;
  std::optional<FeedAt> out;
  if (c.step(s) == SQLITE_ROW)
    out = FeedAt{sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2),
                 col_text(s, 3).value_or(""), col_text(s, 4).value_or("")};
  sqlite3_reset(s);
  return out;
}

void feed_at_put(IndexDb& c, const FeedAt& at) {
  // The delete and the insert are two statements and commit separately unless the caller has
  // opened a transaction. If the process ends between them, feed_at_get finds no position.
  c.note(sqlite3_exec(c.handle(), "DELETE FROM feed_at", nullptr, nullptr, nullptr));
  sqlite3_stmt* s = c.kept("INSERT INTO feed_at (seq, node_id, version_id, path, hash) VALUES (?1,?2,?3,?4,?5)");
  if (!s) return;
  sqlite3_bind_int64(s, 1, at.seq);
  sqlite3_bind_int64(s, 2, at.node_id);
  sqlite3_bind_int64(s, 3, at.version_id);
  bind_text(s, 4, at.path);
  bind_text(s, 5, at.hash);
  c.step(s);
  sqlite3_reset(s);
}

// The right-hand sides see the old row, so lost_version takes the version that the same statement
// clears: version 12 with lost version 5 becomes null and 12. A second call finds no version and
// keeps the 12. Paths, sizes and hashes stay, and the last insert leaves one replay row pending.
void idx_forget_service(IndexDb& c) {
  for (const char* sql :
       {"UPDATE files SET lost_version=COALESCE(version_id, lost_version), version_id=NULL, node_id=NULL",
        "DELETE FROM retry", "DELETE FROM gone", "DELETE FROM sent", "DELETE FROM conflicts", "DELETE FROM feed_at",
        "DELETE FROM replay", "DELETE FROM acked", "DELETE FROM committed", "INSERT INTO replay (pending) VALUES (1)"})
    c.note(sqlite3_exec(c.handle(), sql, nullptr, nullptr, nullptr));
}

namespace {

// Whether a kept query finds a row; `unknown` when it cannot be asked.
bool finds_row(IndexDb& c, const char* sql, bool unknown) {
  // `unknown` is the answer only when the statement cannot be prepared; a step that fails counts
  // as no row and is noted.
  sqlite3_stmt* s = c.kept(sql);
  if (!s) return unknown;
  const bool any = c.step(s) == SQLITE_ROW;
  sqlite3_reset(s);
  return any;
}

}  // namespace

bool replay_pending(IndexDb& c) { return finds_row(c, "SELECT 1 FROM replay LIMIT 1", false); }

void replay_start(IndexDb& c) {
  // Keeps the table at one row however often a replay is started.
  if (replay_pending(c)) return;
  sqlite3_stmt* s = c.kept("INSERT INTO replay (pending) VALUES (1)");
  if (!s) return;
  c.step(s);
  sqlite3_reset(s);
}

void replay_done(IndexDb& c) {
  sqlite3_stmt* s = c.kept("DELETE FROM replay");
  if (!s) return;
  c.step(s);
  sqlite3_reset(s);
}

std::int64_t acked_seq(IndexDb& c) {
  // MAX over an empty table still returns one row, holding null, which reads as 0. So 0 means that
  // no position has been stored.
  sqlite3_stmt* s = c.kept("SELECT MAX(seq) FROM acked");
  if (!s) return 0;
  const std::int64_t seq = c.step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
  sqlite3_reset(s);
  return seq;
}

// The stored position only goes up: with 40 stored, a call with 35 or 40 returns here and 41
// replaces it.
void acked_raise(IndexDb& c, std::int64_t seq) {
  if (seq <= acked_seq(c)) return;
  sqlite3_stmt* gone = c.kept("DELETE FROM acked");
  sqlite3_stmt* s = c.kept("INSERT INTO acked (seq) VALUES (?1)");
  // Both statements are ready before the delete runs, so an insert that cannot be prepared does
  // not cost the stored position.
  if (!gone || !s) return;
  c.step(gone);
  sqlite3_reset(gone);
  sqlite3_bind_int64(s, 1, seq);
  c.step(s);
  sqlite3_reset(s);
}

// One row per node: a later commit of the same node replaces both the position and the base of the
// earlier one.
void committed_put(IndexDb& c, std::int64_t ns, std::int64_t node_id, std::int64_t seq, std::int64_t base) {
  sqlite3_stmt* s = c.kept("INSERT OR REPLACE INTO committed (ns, node_id, seq, base) VALUES (?1,?2,?3,?4)");
  if (!s) return;
  sqlite3_bind_int64(s, 1, ns);
  sqlite3_bind_int64(s, 2, node_id);
  sqlite3_bind_int64(s, 3, seq);
  sqlite3_bind_int64(s, 4, base);
  c.step(s);
  sqlite3_reset(s);
}

// The base is given only while the feed is short of the commit: for one stored at position 50,
// asking with 49 returns its base and asking with 50 returns nothing.
std::optional<std::int64_t> committed_base(IndexDb& c, std::int64_t ns, std::int64_t node_id, std::int64_t seq) {
  sqlite3_stmt* s = c.kept("SELECT base FROM committed WHERE ns=?1 AND node_id=?2 AND seq>?3");
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s, 1, ns);
  sqlite3_bind_int64(s, 2, node_id);
  sqlite3_bind_int64(s, 3, seq);
  std::optional<std::int64_t> base;
  if (c.step(s) == SQLITE_ROW) base = sqlite3_column_int64(s, 0);
  sqlite3_reset(s);
  return base;
}

// Includes `seq` itself, as the counterpart of the strict comparison in committed_base: what goes
// here would no longer be returned for this position.
void committed_reached(IndexDb& c, std::int64_t seq) {
  sqlite3_stmt* s = c.kept("DELETE FROM committed WHERE seq<=?1");
  if (!s) return;
  sqlite3_bind_int64(s, 1, seq);
  c.step(s);
  sqlite3_reset(s);
}

// The condition is that of the partial index files_unsent, so SQLite can answer from it without
// reading the table. If the query cannot be prepared the answer is true, and the caller reckons
// with unsent rows.
bool unsent_any(IndexDb& c) { return finds_row(c, "SELECT 1 FROM files WHERE version_id IS NULL LIMIT 1", true); }

void sent_put(IndexDb& c, const SentChange& e) {
  sqlite3_stmt* s = c.kept(
      "INSERT OR REPLACE INTO sent (ns, rel, since, deleted, hash, moved_from, size, mtime, blocks, local) VALUES "
      "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)");
  if (!s) return;
  sqlite3_bind_int64(s, 1, e.ns);
  bind_text(s, 2, e.rel);
  sqlite3_bind_int64(s, 3, e.since);
  sqlite3_bind_int(s, 4, e.deleted ? 1 : 0);
  bind_opt(s, 5, e.hash);
  bind_opt(s, 6, e.moved_from);
  sqlite3_bind_int64(s, 7, e.size);
  sqlite3_bind_int64(s, 8, e.mtime);
  bind_opt(s, 9, e.blocks);
  bind_text(s, 10, e.local);
  c.step(s);
  sqlite3_reset(s);
  // Frees the copies of the texts, which the cached statement would otherwise hold until its next
  // use.
  sqlite3_clear_bindings(s);
}

std::optional<SentChange> sent_get(IndexDb& c, std::int64_t ns, std::string_view rel) {
  // The columns are listed in the order in which SentChange is filled below, after ns and rel; a
  // change to one needs the same change to the other.
  sqlite3_stmt* s =
      c.kept("SELECT since, deleted, hash, moved_from, size, mtime, blocks, local FROM sent WHERE ns=?1 AND rel=?2");
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s, 1, ns);
  bind_text(s, 2, rel);
  std::optional<SentChange> out;
  if (c.step(s) == SQLITE_ROW)
    out = SentChange{ns,
                     std::string(rel),
                     sqlite3_column_int64(s, 0),
                     sqlite3_column_int(s, 1) != 0,
                     col_text(s, 2),
                     col_text(s, 3),
                     sqlite3_column_int64(s, 4),
                     sqlite3_column_int64(s, 5),
                     col_text(s, 6),
                     col_text(s, 7).value_or("")};
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return out;
}

bool sent_any(IndexDb& c) {
  sqlite3_stmt* s = c.prepare("SELECT 1 FROM sent LIMIT 1");
  if (!s) return true;  // unknown: each change is looked up
  bool any = c.step(s) == SQLITE_ROW;
  sqlite3_finalize(s);
  return any;
}

void sent_del(IndexDb& c, std::int64_t ns, std::string_view rel) {
  run_on(c, "DELETE FROM sent WHERE ns=?1 AND rel=?2", ns, rel);
}

// Takes the first free name: index.db.bad, then index.db.bad.1, index.db.bad.2 and so on, so that
// earlier ones are kept. Connections to the index must be closed before, as both the database and
// its logs are renamed.
std::string set_index_aside(const std::filesystem::path& dir) {
  std::error_code ec;
  std::string aside = "index.db.bad";
  for (int n = 1; std::filesystem::exists(dir / aside, ec); ++n) aside = fmt::format("index.db.bad.{}", n);
  std::filesystem::rename(dir / "index.db", dir / aside, ec);
  // The logs get the new name with their own ending, so SQLite still finds them beside the
  // database they belong to. Either may be missing, so their errors are not looked at.
  for (const char* log : {"-wal", "-shm"}) {
    std::error_code moved;
    std::filesystem::rename(dir / fmt::format("index.db{}", log), dir / (aside + log), moved);
  }
  return aside;
}

// The check and the insert are one statement, so no other connection can add the same conflict
// between them. `same` chooses whether an equal path or an equal node id counts as already
// present.
bool conflict_add(IndexDb& c, const ConflictInfo& x, SameConflict same) {
  sqlite3_stmt* s = c.prepare(same == SameConflict::path
                                  ? "INSERT INTO conflicts (node_id, path, device_id, version_id, head_version_id, at) "
                                    "SELECT ?1,?2,?3,?4,?5,?6 WHERE NOT EXISTS (SELECT 1 FROM conflicts WHERE path=?2)"
                                  : "INSERT INTO conflicts (node_id, path, device_id, version_id, head_version_id, at) "
                                    "SELECT ?1,?2,?3,?4,?5,?6 WHERE NOT EXISTS (SELECT 1 FROM conflicts WHERE "
                                    "node_id=?1)");
  if (!s) return false;
  sqlite3_bind_int64(s, 1, x.nodeId);
  bind_text(s, 2, x.path);
  sqlite3_bind_int64(s, 3, x.deviceId);
  sqlite3_bind_int64(s, 4, x.versionId);
  sqlite3_bind_int64(s, 5, x.headVersionId);
  bind_text(s, 6, x.at);
  // A conflict already present also ends in SQLITE_DONE, with no row inserted; only the change
  // count tells the two apart.
  const bool added = c.step(s) == SQLITE_DONE && sqlite3_changes(c.handle()) > 0;
  sqlite3_finalize(s);
  return added;
}

std::vector<ConflictInfo> conflict_list(IndexDb& c) {
  std::vector<ConflictInfo> out;
  sqlite3_stmt* s =
      c.prepare("SELECT node_id, path, device_id, version_id, head_version_id, at FROM conflicts ORDER BY rowid");
  if (!s) return out;
  while (c.step(s) == SQLITE_ROW)
    out.push_back({sqlite3_column_int64(s, 0), col_text(s, 1).value_or(""), sqlite3_column_int64(s, 2),
                   sqlite3_column_int64(s, 3), sqlite3_column_int64(s, 4), col_text(s, 5).value_or("")});
  sqlite3_finalize(s);
  return out;
}

// Removes each row of the node; there can be several when they were added by path.
void conflict_del_node(IndexDb& c, std::int64_t node_id) {
  sqlite3_stmt* s = c.prepare("DELETE FROM conflicts WHERE node_id=?1");
  if (!s) return;
  sqlite3_bind_int64(s, 1, node_id);
  c.step(s);
  sqlite3_finalize(s);
}

// `ns` is compared with the device_id column, so a match is a conflict recorded for that device at
// this path and with this very version.
bool own_conflict_version(IndexDb& c, std::int64_t ns, std::string_view path,
                          const std::optional<std::int64_t>& version) {
  if (!version) return false;
  sqlite3_stmt* s = c.prepare("SELECT 1 FROM conflicts WHERE device_id=?1 AND path=?2 AND version_id=?3 LIMIT 1");
  if (!s) return false;
  sqlite3_bind_int64(s, 1, ns);
  bind_text(s, 2, path);
  sqlite3_bind_int64(s, 3, *version);
  const bool found = c.step(s) == SQLITE_ROW;
  sqlite3_finalize(s);
  return found;
}

// A file that is not there is no error. Connections should be closed first: on POSIX an open one
// would go on writing to the unlinked files.
void remove_index(const std::filesystem::path& dir) {
  for (const char* name : {"index.db", "index.db-wal", "index.db-shm"}) {
    std::error_code ec;
    std::filesystem::remove(dir / name, ec);
  }
}

}  // namespace devsync
