// The scan's table of a tree's index rows: lookups in walk order, out of it,
// and for files the index does not know; the local paths it keeps.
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

}  // namespace
