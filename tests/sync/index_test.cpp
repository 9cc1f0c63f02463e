// index.db: the schema, the upsert that keeps ids, exact prefix listing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "support/process.h"
#include "sync/index_db.h"

namespace {

using devsync::IndexRow;

std::vector<std::string> query(sqlite3* db, const char* sql) {
  std::vector<std::string> out;
  sqlite3_exec(
      db, sql,
      [](void* p, int n, char** v, char**) {
        std::string row;
        for (int i = 0; i < n; ++i) row += (i ? "|" : "") + std::string(v[i] ? v[i] : "NULL");
        static_cast<std::vector<std::string>*>(p)->push_back(row);
        return 0;
      },
      &out, nullptr);
  return out;
}

TEST(Index, SchemaWalAndReopen) {
  testing_support::TempDir t;
  {
    auto c = devsync::db(t / "sync");
    ASSERT_TRUE(c) << c.error();
    auto cols = query((*c)->handle(), "PRAGMA table_info(files)");
    std::vector<std::string> want = {"0|ns|INTEGER|1|NULL|1",      "1|rel|TEXT|1|NULL|2",
                                     "2|size|INTEGER|0|NULL|0",    "3|mtime|INTEGER|0|NULL|0",
                                     "4|hash|TEXT|0|NULL|0",       "5|version_id|INTEGER|0|NULL|0",
                                     "6|node_id|INTEGER|0|NULL|0", "7|blocks|TEXT|0|NULL|0",
                                     "8|local|TEXT|0|NULL|0",      "9|stamp|INTEGER|0|NULL|0"};
    EXPECT_EQ(cols, want);
    EXPECT_EQ(query((*c)->handle(), "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(query((*c)->handle(), "SELECT sql FROM sqlite_master WHERE name='files'")[0].substr(0, 62),
              "CREATE TABLE files (ns INTEGER NOT NULL, rel TEXT NOT NULL, si");
  }
  auto again = devsync::db(t / "sync");  // the migrations fail harmlessly now
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(query((*again)->handle(), "PRAGMA table_info(files)").size(), 10u);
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

  devsync::idx_put(db, 1, "a.txt", IndexRow{11, 1001, "h2", 5, "b1,b2", "/x/a.txt", std::nullopt}, 77);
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
  for (const char* rel : {"a/b", "a/b/c", "a/b/c/d", "a/bc", "A/b/x", "a_b/y", "a%b/z", "a/b0", "x"})
    devsync::idx_put(db, 3, rel, IndexRow{1, 1, "h", 1, std::nullopt, std::nullopt, std::nullopt}, std::nullopt);
  devsync::idx_put(db, 4, "a/b/other-ns", IndexRow{1, 1, "h", 1, std::nullopt, std::nullopt, std::nullopt},
                   std::nullopt);
  auto rels = [&](const char* prefix) {
    std::vector<std::string> out;
    for (auto& [rel, row] : devsync::idx_list_prefix(db, 3, prefix)) out.push_back(rel);
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(rels("a/b"), (V{"a/b", "a/b/c", "a/b/c/d"}));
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
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> scanned;
    devsync::idx_scan_prefix(db, 3, prefix, [&](const devsync::ScanRow& r) {
      scanned.emplace_back(r.rel);
      if (r.rel == "a/b/no-version") {
        EXPECT_FALSE(r.has_version);
        EXPECT_FALSE(r.local);
        EXPECT_EQ(r.size, 5);
        EXPECT_EQ(r.mtime, 6);
      } else {
        EXPECT_TRUE(r.has_version);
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
  devsync::remove_index(t.path());
  EXPECT_FALSE(std::filesystem::exists(t / "index.db"));
  EXPECT_FALSE(std::filesystem::exists(t / "index.db-wal"));
}

// A brand-new sync folder opened by several runs at once (registration, the
// engine's first scan and pull): the file one of them is creating is not a
// damaged index, and nothing is set aside.
TEST(Index, NewIndexOpenedAtOnceIsNeverSetAside) {
  testing_support::TempDir t;
  for (int round = 0; round < 40; ++round) {
    const auto dir = t / ("sync" + std::to_string(round));
    std::vector<std::thread> runs;
    runs.reserve(6);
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

}  // namespace
