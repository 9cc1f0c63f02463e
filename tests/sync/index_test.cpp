// index.db: the schema, the upsert that keeps ids, exact prefix listing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "support/process.h"
#include "sync/index_db.h"

namespace {

using devsync::IndexRow;

// Gives each result row as one string, its columns joined by | and a null written as NULL. Errors
// are not reported: a statement that fails at once gives an empty vector, which the comparisons
// then show.
std::vector<std::string> query(sqlite3* db, const char* sql) {
  std::vector<std::string> out;
  sqlite3_exec(
      db, sql,
      [](void* p, int n, char** v, char**) {
        std::string row;
        for (int i = 0; i < n; ++i) row += (i ? "|" : "") + std::string(v[i] ? v[i] : "NULL");
        static_cast<std::vector<std::string>*>(p)->push_back(row);
        // Anything but zero would make sqlite3_exec stop after this row.
        return 0;
      },
      &out, nullptr);
  return out;
}

TEST(Index, SchemaWalAndReopen) {
  testing_support::TempDir t;
  {
    // This result leaves scope before the second opening below, which then meets a schema that is
    // already complete.
    auto c = devsync::db(t / "sync");
    ASSERT_TRUE(c) << c.error();
    // Each row reads position, name, type, not-null flag, default, place in the primary key. The 1
    // and 2 at the end of ns and rel mean that the two together form the key.
    auto cols = query((*c)->handle(), "PRAGMA table_info(files)");
    std::vector<std::string> want = {"0|ns|INTEGER|1|NULL|1",
                                     "1|rel|TEXT|1|NULL|2",
                                     "2|size|INTEGER|0|NULL|0",
                                     "3|mtime|INTEGER|0|NULL|0",
                                     "4|hash|TEXT|0|NULL|0",
                                     "5|version_id|INTEGER|0|NULL|0",
                                     "6|node_id|INTEGER|0|NULL|0",
                                     "7|blocks|TEXT|0|NULL|0",
                                     "8|local|TEXT|0|NULL|0",
                                     "9|stamp|INTEGER|0|NULL|0",
                                     "10|lost_version|INTEGER|0|NULL|0"};
    EXPECT_EQ(cols, want);
    EXPECT_EQ(query((*c)->handle(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(query((*c)->handle(), "SELECT sql FROM sqlite_master WHERE name='files'")[0].substr(0, 62),
              "CREATE TABLE files (ns INTEGER NOT NULL, rel TEXT NOT NULL, si");
  }
  auto again = devsync::db(t / "sync");  // the migrations fail harmlessly now
  ASSERT_TRUE(again) << again.error();
  // Still eleven columns: opening again neither adds nor drops one.
  EXPECT_EQ(query((*again)->handle(), "PRAGMA table_info(files)").size(), 11u);
}

TEST(Index, UpsertKeepsIdsAndBlocks) {
  testing_support::TempDir t;
  auto c = devsync::db(t.path());
  ASSERT_TRUE(c);
  auto& db = **c;
  devsync::idx_put(db, 1, "a.txt", IndexRow{10, 1000, "h1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                   std::nullopt);
  auto r = devsync::idx_get(db, 1, "a.txt");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->version_id);
  EXPECT_FALSE(r->blocks);

  // Gives the row its version, blocks and local path; the node id 77 is passed beside the row, not
  // in it.
  devsync::idx_put(db, 1, "a.txt", IndexRow{11, 1001, "h2", 5, "b1,b2", "/x/a.txt", std::nullopt}, 77);
  // Size, mtime and hash are replaced, while the values left empty here must not wipe the stored
  // ones: version 5, the blocks, the local path and node 77 are all still found below.
  devsync::idx_put(db, 1, "a.txt", IndexRow{12, 1002, "h3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                   std::nullopt);
  r = devsync::idx_get(db, 1, "a.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size, 12);
  EXPECT_EQ(r->mtime, 1002);
  EXPECT_EQ(r->hash, "h3");
  EXPECT_EQ(r->version_id, 5);
  EXPECT_EQ(r->blocks, "b1,b2");
  EXPECT_EQ(r->local, "/x/a.txt");
  auto by_node = devsync::idx_get_by_node(db, 1, 77);
  ASSERT_TRUE(by_node);
  EXPECT_EQ(by_node->first, "a.txt");
  EXPECT_FALSE(devsync::idx_get_by_node(db, 2, 77));
  EXPECT_FALSE(devsync::idx_get(db, 2, "a.txt"));  // namespaces are apart

  // A row whose hash is NULL reads as none; deleting a missing row is no failure.
  sqlite3_exec(db.handle(), "INSERT INTO files (ns, rel, size, mtime) VALUES (1, 'nohash', 1, 1)", nullptr, nullptr,
               nullptr);
  EXPECT_FALSE(devsync::idx_get(db, 1, "nohash"));
  devsync::idx_del(db, 1, "never-there");
  devsync::idx_del(db, 1, "a.txt");
  EXPECT_FALSE(devsync::idx_get(db, 1, "a.txt"));
}

TEST(Index, PrefixListingIsExactAndCaseSensitive) {
  testing_support::TempDir t;
  auto c = devsync::db(t.path());
  ASSERT_TRUE(c);
  auto& db = **c;
  // Names picked to catch a loose match: _ and % are wildcards in LIKE, which also ignores ASCII
  // case by default, and 0 is the byte right after the slash, so a/b0 sits just past the end of
  // the range a/b/.
  for (const char* rel : {"a/b", "a/b/c", "a/b/c/d", "a/bc", "A/b/x", "a_b/y", "a%b/z", "a/b0", "x"})
    devsync::idx_put(db, 3, rel, IndexRow{1, 1, "h", 1, std::nullopt, std::nullopt, std::nullopt}, std::nullopt);
  devsync::idx_put(db, 4, "a/b/other-ns", IndexRow{1, 1, "h", 1, std::nullopt, std::nullopt, std::nullopt},
                   std::nullopt);
  // Sorted here because this test checks which rows come back, not their order.
  auto rels = [&](const char* prefix) {
    std::vector<std::string> out;
    for (auto& [rel, row] : devsync::idx_list_prefix(db, 3, prefix)) out.push_back(rel);
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  // The prefix means whole path parts: the row a/b itself and what lies below it, but not a/bc or
  // a/b0.
  EXPECT_EQ(rels("a/b"), (V{"a/b", "a/b/c", "a/b/c/d"}));
  // With a slash at the end the row a/b itself drops out; several slashes count as one.
  EXPECT_EQ(rels("a/b/"), (V{"a/b/c", "a/b/c/d"}));
  EXPECT_EQ(rels("a/b//"), (V{"a/b/c", "a/b/c/d"}));
  EXPECT_EQ(rels("a_b"), (V{"a_b/y"}));
  EXPECT_EQ(rels("a%b"), (V{"a%b/z"}));
  EXPECT_EQ(rels("A"), (V{"A/b/x"}));
  EXPECT_EQ(rels("").size(), 9u);  // a root with an empty relPath covers the namespace
}

// The scan's reading gives the rows of the prefix listing, in byte order,
// with names that sort between the prefix and its "/" ("a/b!", "a/b/!x").
TEST(Index, ScanReadsTheRowsOfThePrefixListingInOrder) {
  testing_support::TempDir t;
  auto c = devsync::db(t.path());
  ASSERT_TRUE(c);
  auto& db = **c;
  for (const char* rel :
       {"a/b", "a/b/c", "a/b/!x", "a/b!", "a/b.txt", "a/b/c/d", "a/bc", "A/b/x", "a_b/y", "a/b0", "x"})
    devsync::idx_put(db, 3, rel, IndexRow{1, 2, "h", 1, std::nullopt, std::string("/l/") + rel, std::nullopt},
                     std::nullopt);
  // The one row put without version and local path, so the callback below can check how absent
  // values are reported.
  devsync::idx_put(db, 3, "a/b/no-version", IndexRow{5, 6, "h", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                   std::nullopt);
  devsync::idx_put(db, 4, "a/b/other-ns", IndexRow{1, 1, "h", 1, std::nullopt, std::nullopt, std::nullopt},
                   std::nullopt);
  // A row without a hash is no row to either reader.
  sqlite3_exec(db.handle(), "INSERT INTO files (ns, rel, size, mtime) VALUES (3, 'a/b/no-hash', 1, 1)", nullptr,
               nullptr, nullptr);
  for (const char* prefix : {"a/b", "a/b/", "a/b//", "a", "A", "a_b", "", "missing"}) {
    std::vector<std::string> listed;
    for (auto& [rel, row] : devsync::idx_list_prefix(db, 3, prefix)) listed.push_back(rel);
    // Only the listing is sorted. The scanned names are compared as they came, so the scan itself
    // must deliver byte order: a/b! and a/b.txt sort between a/b and a/b/c, and have to be left
    // out on the way.
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> scanned;
    devsync::idx_scan_prefix(db, 3, prefix, [&](const devsync::ScanRow& r) {
      // Makes a string of its own from the name, to outlast the callback.
      scanned.emplace_back(r.rel);
      if (r.rel == "a/b/no-version") {
        EXPECT_FALSE(r.has_version);
        EXPECT_FALSE(r.local);
        EXPECT_EQ(r.size, 5);
        EXPECT_EQ(r.mtime, 6);
      } else {
        EXPECT_TRUE(r.has_version);
        // Each local path was built from its own name, so a value carried over from another row
        // would show here.
        EXPECT_EQ(r.local, "/l/" + std::string(r.rel));
      }
    });
    EXPECT_EQ(scanned, listed) << "prefix '" << prefix << "'";
  }
}

TEST(Index, RetryList) {
  testing_support::TempDir t;
  auto c = devsync::db(t.path());
  ASSERT_TRUE(c);
  devsync::retry_put(**c, {2, "a", 5, 6, "{}"});
  // Same namespace and path as the entry before, with version 7 instead of 6.
  devsync::retry_put(**c, {2, "a", 5, 7, "{\"v\":7}"});
  devsync::retry_put(**c, {2, "b", 8, 9, "{}"});
  auto l = devsync::retry_list(**c);
  ASSERT_EQ(l.size(), 2u);  // one entry per path; the newer one replaces it
  auto a = std::find_if(l.begin(), l.end(), [](auto& e) { return e.rel == "a"; });
  ASSERT_NE(a, l.end());
  EXPECT_EQ(a->version_id, 7);
  EXPECT_EQ(a->change, "{\"v\":7}");
  devsync::retry_del(**c, 2, "a");
  EXPECT_EQ(devsync::retry_list(**c).size(), 1u);
  // The connection is still in scope; an open file can lose its name on POSIX, and the checks
  // below look at names only.
  devsync::remove_index(t.path());
  EXPECT_FALSE(std::filesystem::exists(t / "index.db"));
  EXPECT_FALSE(std::filesystem::exists(t / "index.db-wal"));
}

// A brand-new sync folder opened by several runs at once (registration, the
// engine's first scan and pull): the file one of them is creating is not a
// damaged index, and nothing is set aside.
TEST(Index, NewIndexOpenedAtOnceIsNeverSetAside) {
  testing_support::TempDir t;
  // Only the first opening of a new folder can race, so each round takes a fresh one.
  for (int round = 0; round < 40; ++round) {
    const auto dir = t / ("sync" + std::to_string(round));
    std::vector<std::thread> runs;
    runs.reserve(6);
    // The threads only count; the assertions wait until after the join, since a fatal one inside a
    // thread would leave just its lambda, not the test.
    std::atomic<int> failed{0};
    std::atomic<int> rebuilt{0};
    for (int i = 0; i < 6; ++i)
      runs.emplace_back([&] {
        auto c = devsync::db(dir);
        if (!c)
          ++failed;
        else if ((*c)->rebuilt())
          ++rebuilt;
      });
    for (auto& r : runs) r.join();
    ASSERT_EQ(failed.load(), 0) << "round " << round;
    ASSERT_EQ(rebuilt.load(), 0) << "round " << round;
    ASSERT_FALSE(std::filesystem::exists(dir / "index.db.bad")) << "round " << round;
  }
}

// The default file system of the index with a process that dies (as kill -9
// would) before its Nth write, truncation, sync or delete.
struct DyingVfs {
  // All state is static because SQLite calls plain function pointers, which cannot capture
  // anything. One countdown therefore runs across all files of the process.
  static inline sqlite3_vfs* real = nullptr;
  static inline int left = 0;
  static inline sqlite3_vfs vfs{};
  static inline sqlite3_io_methods io{};
  // SQLite allocates szOsFile bytes per file and passes them as a sqlite3_file pointer, so base
  // must stay the first member for the casts to hold. The wrapped file system's own file object
  // lies directly behind this struct, and real points to it.
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };
  // Called before the operation it counts. With left at 2, two operations go through and the third
  // never starts. SIGKILL cannot be caught, so no destructor or SQLite cleanup runs.
  static void step() {
    if (left-- == 0) ::raise(SIGKILL);
  }
  static sqlite3_file* r(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  // Changes the default file system of the whole process, so it belongs in a child that is about
  // to die, and before the database is opened.
  static void install(int ops) {
    left = ops;
    real = sqlite3_vfs_find(nullptr);
    // Starts from a copy, so that the entries not replaced below keep working as before.
    vfs = *real;
    vfs.zName = "dying";
    // Room for the wrapper and for the real file object behind it.
    vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
    vfs.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
      auto* file = reinterpret_cast<File*>(f);
      file->real = reinterpret_cast<sqlite3_file*>(file + 1);
      // Opening counts as well, since it may create the file.
      step();
      int rc = real->xOpen(real, name, file->real, flags, out);
      if (rc != SQLITE_OK || !file->real->pMethods) {
        // SQLite calls xClose after a failed open if the methods are set; null tells it that there
        // is nothing to close.
        f->pMethods = nullptr;
        return rc;
      }
      // The copy keeps the version number and the set of methods of the real table. It is shared
      // by all files, which works because each forwarder looks up the real methods through its own
      // file.
      io = *file->real->pMethods;
      io.xClose = [](sqlite3_file* g) { return r(g)->pMethods->xClose(r(g)); };
      // Reads, locks and shared memory calls are passed on uncounted: dying before a read leaves
      // the same files on disk as dying before the next counted step.
      io.xRead = [](sqlite3_file* g, void* b, int n, sqlite3_int64 o) { return r(g)->pMethods->xRead(r(g), b, n, o); };
      io.xWrite = [](sqlite3_file* g, const void* b, int n, sqlite3_int64 o) {
        step();
        return r(g)->pMethods->xWrite(r(g), b, n, o);
      };
      io.xTruncate = [](sqlite3_file* g, sqlite3_int64 n) {
        step();
        return r(g)->pMethods->xTruncate(r(g), n);
      };
      io.xSync = [](sqlite3_file* g, int fl) {
        step();
        return r(g)->pMethods->xSync(r(g), fl);
      };
      io.xFileSize = [](sqlite3_file* g, sqlite3_int64* n) { return r(g)->pMethods->xFileSize(r(g), n); };
      io.xLock = [](sqlite3_file* g, int l) { return r(g)->pMethods->xLock(r(g), l); };
      io.xUnlock = [](sqlite3_file* g, int l) { return r(g)->pMethods->xUnlock(r(g), l); };
      io.xCheckReservedLock = [](sqlite3_file* g, int* o) { return r(g)->pMethods->xCheckReservedLock(r(g), o); };
      io.xFileControl = [](sqlite3_file* g, int op, void* a) { return r(g)->pMethods->xFileControl(r(g), op, a); };
      io.xSectorSize = [](sqlite3_file* g) { return r(g)->pMethods->xSectorSize(r(g)); };
      io.xDeviceCharacteristics = [](sqlite3_file* g) { return r(g)->pMethods->xDeviceCharacteristics(r(g)); };
      // WAL mode keeps its index in shared memory through these calls, so they have to reach the
      // real file too.
      io.xShmMap = [](sqlite3_file* g, int i, int n, int e, void volatile** p) {
        return r(g)->pMethods->xShmMap(r(g), i, n, e, p);
      };
      io.xShmLock = [](sqlite3_file* g, int o, int n, int fl) { return r(g)->pMethods->xShmLock(r(g), o, n, fl); };
      io.xShmBarrier = [](sqlite3_file* g) { r(g)->pMethods->xShmBarrier(r(g)); };
      io.xShmUnmap = [](sqlite3_file* g, int d) { return r(g)->pMethods->xShmUnmap(r(g), d); };
      io.xFetch = [](sqlite3_file* g, sqlite3_int64 o, int n, void** p) {
        return r(g)->pMethods->xFetch(r(g), o, n, p);
      };
      io.xUnfetch = [](sqlite3_file* g, sqlite3_int64 o, void* p) { return r(g)->pMethods->xUnfetch(r(g), o, p); };
      f->pMethods = &io;
      return rc;
    };
    vfs.xDelete = [](sqlite3_vfs*, const char* name, int sync) {
      step();
      return real->xDelete(real, name, sync);
    };
    // The 1 makes this the default, so an open that names no file system gets it.
    sqlite3_vfs_register(&vfs, 1);
  }
};

// The first start on a new HOME killed at any point while it creates the
// index: the next start finds a new index, not a damaged one, and sets
// nothing aside.
TEST(Index, NewIndexKilledWhileCreatedIsNotSetAside) {
  testing_support::TempDir t;
  bool finished = false;
  // Each round lets one more operation through, in a fresh folder, until a child gets to the end.
  // The 400 only keeps the loop from running without limit.
  for (int ops = 0; ops < 400 && !finished; ++ops) {
    SCOPED_TRACE("killed before file operation " + std::to_string(ops));
    const auto dir = t / ("sync" + std::to_string(ops));
    // The replaced file system stays in the child; the parent goes on with the real one.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DyingVfs::install(ops);
      auto c = devsync::db(dir);
      ::_exit(c ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal exit means that the creation needed no more than ops counted operations, so every
    // earlier stopping point has been tried. Its code must be 0, or the opening itself failed.
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      finished = true;
    } else {
      // Only the planned kill is accepted; a crash or another signal fails the test.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }
    // Opens what the child left behind, whether that is nothing, half an index or a finished one.
    auto c = devsync::db(dir);
    ASSERT_TRUE(c) << c.error();
    EXPECT_FALSE((*c)->rebuilt());
    EXPECT_FALSE(std::filesystem::exists(dir / "index.db.bad"));
    // Opening is not enough: the index must also take a row, give it back and pass its health
    // check.
    IndexRow row;
    row.size = 1;
    row.mtime = 2;
    row.hash = "h";
    devsync::idx_put(**c, 1, "a", row, std::nullopt);
    ASSERT_TRUE(devsync::idx_get(**c, 1, "a"));
    ASSERT_TRUE((*c)->health());
  }
  // Without this, 400 kills in a row would pass while the later steps of the creation were never
  // reached.
  EXPECT_TRUE(finished) << "the creation never ran to its end";
}

}  // namespace
