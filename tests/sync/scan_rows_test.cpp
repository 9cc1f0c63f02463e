// The scan's table of a tree's index rows: lookups in walk order, out of it,
// and for files the index does not know; the local paths it keeps. The run's
// marks of listed files, known to the index or not, over trees of one
// namespace.
#include <gtest/gtest.h>

#include "support/process.h"
#include "sync/scan_rows.h"

namespace {

using devsync::IndexRow;

TEST(ScanRows, FindsEachRowInAnyOrder) {
  testing_support::TempDir t;
  auto c = devsync::db(t.path());
  ASSERT_TRUE(c);
  auto& db = **c;
  auto put = [&](const char* rel, std::optional<std::string> local) {
    devsync::idx_put(db, 1, rel, IndexRow{1, 1, "h", 1, std::nullopt, std::move(local), std::nullopt}, std::nullopt);
  };
  for (const char* rel : {"D/a", "D/a!", "D/a-b/y", "D/a.txt", "D/ab", "D/b/c"})
    put(rel, "/top/" + std::string(rel + 2));
  put("D/a/x", "/elsewhere/x");
  put("D/q", std::nullopt);
  put("Dx/other", "/top/other");
  devsync::TreeRows rows(devsync::TreePlace{1, "/top", "D/", false, ""});
  rows.load(db, "D");
  ASSERT_EQ(rows.size(), 8u);

  // The walk's order (a folder's name with its "/"), files the index does
  // not know in between, then lookups out of order and again.
  const std::pair<const char*, bool> cases[] = {
      {"D/a", true},   {"D/a!", true}, {"D/a-b/y", true},   {"D/a.new", false}, {"D/a.txt", true}, {"D/a/x", true},
      {"D/aa", false}, {"D/ab", true}, {"D/b/c", true},     {"D/zz", false},    {"D/a.txt", true}, {"D/a", true},
      {"D/0", false},  {"D/q", true},  {"Dx/other", false}, {"D/b/c", true},    {"D/b/c/d", false}};
  for (auto [rel, present] : cases) {
    auto i = rows.find(rel);
    ASSERT_EQ(i.has_value(), present) << rel;
    if (i) {
      EXPECT_EQ(rows.rel(*i), rel);
    }
  }

  // Local paths: the tree's own path of the row, another one, none.
  auto own = *rows.find("D/ab");
  EXPECT_TRUE(rows.local_is(own, "/top/ab", true));
  EXPECT_EQ(rows.local(own), "/top/ab");
  auto other = *rows.find("D/a/x");
  EXPECT_TRUE(rows.local_is(other, "/elsewhere/x", false));
  EXPECT_FALSE(rows.local_is(other, "/top/a/x", true));
  EXPECT_EQ(rows.local(other), "/elsewhere/x");
  auto none = *rows.find("D/q");
  EXPECT_FALSE(rows.local_is(none, "/top/q", true));
  EXPECT_FALSE(rows.local(none));

  // The first listed path of a server path is kept, whichever form it has.
  rows.mark_seen(own, "/top/ab", true);
  rows.mark_seen(own, "/top/other-form", false);
  EXPECT_EQ(rows.seen_path(own), "/top/ab");
  rows.mark_seen(other, "/top/a\\x", false);
  EXPECT_EQ(rows.seen_path(other), "/top/a\\x");
  EXPECT_FALSE(rows.seen(none));
}

// A first sync: no rows at all. Files come in walk order, but for names that
// turn into another server path (a backslash) and so come out of it; a path
// listed first by one tree is found from the other tree of the namespace, not
// from a tree of another one; the first local path is kept, own or not.
TEST(ScanRows, FilesWithoutRowsAreMarkedOnceAcrossTrees) {
  testing_support::TempDir t;
  auto c = devsync::db(t.path());
  ASSERT_TRUE(c);
  auto& db = **c;
  devsync::SeenFiles seen;
  auto& docs = seen.trees.emplace_back(devsync::TreePlace{1, "/top", "D/", false, ""});
  auto& more = seen.trees.emplace_back(devsync::TreePlace{1, "/more", "D/m/", false, ""});
  auto& other_ns = seen.trees.emplace_back(devsync::TreePlace{2, "/top", "D/", false, ""});
  for (auto* tree : {&docs, &more, &other_ns}) tree->load(db, tree->place().rel_prefix);

  // As the walk of /top lists them: "a" is a folder holding "1", then the
  // file named "a\0" (server path "D/a/0", before "D/a/1"), then "b".
  const std::pair<const char*, const char*> listed[] = {
      {"D/a/1", "/top/a/1"}, {"D/a/0", "/top/a\\0"}, {"D/b", "/top/b"}, {"D/m/x", "/top/m/x"}};
  for (auto [rel, path] : listed) {
    ASSERT_FALSE(seen.first(1, rel, docs, std::nullopt)) << rel;
    const bool own = docs.place().own_path(rel) == path;
    seen.mark(docs, std::nullopt, rel, path, own);
  }
  const std::pair<const char*, std::optional<std::string>> cases[] = {{"D/a/1", "/top/a/1"}, {"D/a/0", "/top/a\\0"},
                                                                      {"D/b", "/top/b"},     {"D/m/x", "/top/m/x"},
                                                                      {"D/a", std::nullopt}, {"D/c", std::nullopt}};
  for (const auto& [rel, path] : cases) {
    EXPECT_EQ(seen.first(1, rel, docs, std::nullopt), path) << rel;
    EXPECT_EQ(seen.first(1, rel, more, std::nullopt), path) << rel;
    EXPECT_FALSE(seen.first(2, rel, other_ns, std::nullopt)) << rel;
    EXPECT_EQ(seen.elsewhere(1, rel, more), path.has_value()) << rel;
  }

  // /more lists its own "x" again: the first listing stays. A file of its own
  // is its own path, found from /top's tree too.
  EXPECT_EQ(seen.first(1, "D/m/x", more, std::nullopt), "/top/m/x");
  seen.mark(more, std::nullopt, "D/m/y", "/more/y", true);
  EXPECT_EQ(seen.first(1, "D/m/y", docs, std::nullopt), "/more/y");
  EXPECT_FALSE(seen.first(2, "D/m/y", other_ns, std::nullopt));
}

}  // namespace
