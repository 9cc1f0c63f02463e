// Where service nodes land on this device, and the names from outside that
// must never climb out of their folder.
#include <gtest/gtest.h>

#include "sync/paths.h"

namespace {

using devsync::RootCfg;
using devsync::SyncConfig;
namespace fs = std::filesystem;

// Shared setup for the LocalTarget table, with this device as id 1. Near misses sit beside valid
// entries: a disabled root, a file root, a catch-all root with relPath "/", and shares with
// unusable names. A change here shifts the expected paths in that table.
SyncConfig config() {
  SyncConfig c;
  c.deviceId = 1;
  c.mirrorRoot = "/m";
  c.roots = {{.localPath = "/x/Docs", .relPath = "Docs", .kind = "dir", .mode = "rw", .enabled = true},
             {.localPath = "/x/off", .relPath = "Off", .kind = "dir", .mode = "rw", .enabled = false},
             {.localPath = "/x/one.txt", .relPath = "One/one.txt", .kind = "file", .mode = "rw", .enabled = true},
             {.localPath = "/x/all", .relPath = "/", .kind = "dir", .mode = "rw", .enabled = true}};
  // Device 7 is mirrored twice, once for Docs and once whole. The whole mirror is what catches its
  // paths outside Docs, such as Other/b.
  c.mirrors = {{.sourceDeviceId = 7, .sourcePath = "Docs/", .enabled = true},
               {.sourceDeviceId = 7, .sourcePath = "", .enabled = true},
               {.sourceDeviceId = 8, .sourcePath = "", .enabled = false},
               {.sourceDeviceId = 9, .sourcePath = "", .enabled = true}};
  // Only the first share is usable. The second has a slash in its owner name and the third a slug
  // that climbs. Device 7 has a mirror to fall back on when its share is passed over, device 10
  // has none and so gets no target.
  c.shareMirrors = {{.shareId = 1,
                     .ownerUsername = "ayse",
                     .deviceId = 7,
                     .deviceSlug = "desk",
                     .path = "Team/Plans",
                     .kind = "dir",
                     .mode = "rw",
                     .enabled = true},
                    {.shareId = 2,
                     .ownerUsername = "bad/owner",
                     .deviceId = 7,
                     .deviceSlug = "desk",
                     .path = "Other",
                     .kind = "dir",
                     .mode = "rw",
                     .enabled = true},
                    {.shareId = 3,
                     .ownerUsername = "mehmet",
                     .deviceId = 10,
                     .deviceSlug = "../up",
                     .path = "Stuff",
                     .kind = "dir",
                     .mode = "rw",
                     .enabled = true}};
  return c;
}

// The order of choice shows in the rows. Own paths go to the matching enabled root, else to the
// catch-all. For other devices a usable share wins over the device mirror: Team/Plans/a.txt lands
// below ayse/desk, while Team/Plansx/a.txt goes to laptop, because a prefix has to end at a slash.
TEST(LocalTarget, Table) {
  const std::map<std::int64_t, std::string> slugs = {{7, "laptop"}, {9, "../x"}};
  // The lengths are given because a string built from the literal alone would stop at the zero
  // byte. They count that byte: "Docs/", the zero and "/a" make 8.
  const std::string nul("Docs/\0/a", 8), dotdot_nul("Docs/..\0/a", 10);
  struct Case {
    std::int64_t device;
    std::string path;
    std::optional<std::string> want;
  } cases[] = {
      {1, "Docs/a/b.txt", "/x/Docs/a/b.txt"},
      {1, "Docs", "/x/Docs"},
      {1, "Docsx/y", "/x/all/Docsx/y"},  // the root with relPath "/" takes everything else
      {1, "Off/z", "/x/all/Off/z"},      // a disabled root takes nothing
      {1, "One/one.txt", "/x/one.txt"},
      {1, "One/one.txt/below", "/x/all/One/one.txt/below"},
      {1, "/etc/passwd", std::nullopt},
      {1, "Docs/../../etc", std::nullopt},
      {1, "..", std::nullopt},
      {1, nul, std::nullopt},
      {1, dotdot_nul, std::nullopt},
      {7, "Team/Plans/a.txt", "/m/ayse/desk/Team/Plans/a.txt"},
      {7, "Team/Plansx/a.txt", "/m/laptop/Team/Plansx/a.txt"},
      {7, "Other/b", "/m/laptop/Other/b"},  // the share with an owner "bad/owner" is passed over
      {7, "Docs/c", "/m/laptop/Docs/c"},
      {8, "a", std::nullopt},         // disabled mirror
      {9, "a", "/m/device-9/a"},      // a hostile slug falls back to the id
      {10, "Stuff/a", std::nullopt},  // a share whose slug climbs is passed over
      {42, "a", std::nullopt},
      {7, "../../x", std::nullopt},
  };
  auto cfg = config();
  for (const auto& c : cases) {
    auto t = devsync::local_target(cfg, slugs, c.device, c.path);
    // Turned into an optional string so that one comparison covers both a wrong path and a target
    // that should not exist.
    std::optional<std::string> got;
    if (t) got = t->full().string();
    EXPECT_EQ(got, c.want) << c.device << " " << c.path;
    if (t) {
      // The dots are resolved before the prefix check, so a path that climbs out of base cannot
      // pass by merely starting with its text.
      EXPECT_EQ(t->full().lexically_normal().string().rfind(t->base.string(), 0), 0u) << c.path;
    }
  }
  // Without a slug a device folder is named after the id.
  auto t = devsync::local_target(cfg, {}, 7, "Docs/a");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->full(), "/m/device-7/Docs/a");
  // The base is the mirror root, not the device folder, so the device folder's name is part of
  // rel.
  EXPECT_EQ(t->base, "/m");
}

// A file root splits into its parent folder as base and its own name as rel. Nothing can lie below
// a file, and without a catch-all root here "one.txt/x" has no target at all.
TEST(LocalTarget, FileRootKeepsItsFolderAsBase) {
  SyncConfig c;
  c.deviceId = 1;
  c.roots = {{.localPath = "/x/one.txt", .relPath = "one.txt", .kind = "file", .mode = "rw", .enabled = true}};
  auto t = devsync::local_target(c, {}, 1, "one.txt");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->base, "/x");
  EXPECT_EQ(t->rel, "one.txt");
  EXPECT_FALSE(devsync::local_target(c, {}, 1, "one.txt/x"));
}

// The opposite direction: a local path becomes a service path. Both sides are normalised, so
// "/x//root/./a" under "/x/root/" gives Docs/a. "/x/rootfile" only shares the first letters with
// the root and is refused. The byte FF is not valid UTF-8 and comes out as the replacement
// character U+FFFD.
TEST(ToRel, Table) {
  struct Case {
    // Filled by position in the rows: localPath, relPath, kind, mode, enabled.
    RootCfg root;
    std::string path;
    std::optional<std::string> want;
  } cases[] = {
      {{"/x/root", "Docs/", "dir", "rw", true}, "/x/root/a/b.txt", "Docs/a/b.txt"},
      {{"/x/root", "Docs/", "dir", "rw", true}, "/x/root", "Docs/"},
      {{"/x/root", "Docs/", "dir", "rw", true}, "/x/rootfile", std::nullopt},
      {{"/x/root", "", "dir", "rw", true}, "/x/root/a/b.txt", "a/b.txt"},
      {{"/x/root", "Docs", "dir", "rw", true}, "/y/other.txt", std::nullopt},
      {{"/x/root/", "Docs", "dir", "rw", true}, "/x//root/./a", "Docs/a"},
      {{"/x/f.txt", "f.txt", "file", "rw", true}, "/x/f.txt", "f.txt"},
      {{"/x/f.txt", "f.txt", "file", "rw", true}, "/x//f.txt", "f.txt"},
      {{"/x/f.txt", "f.txt", "file", "rw", true}, "/x/f.txt/below", std::nullopt},
      {{"/x/root", "R", "dir", "rw", true}, fs::path("/x/root/bad\xFFname").string(), "R/bad\xEF\xBF\xBDname"},
  };
  for (const auto& c : cases) EXPECT_EQ(devsync::to_rel(c.root, c.path), c.want) << c.root.localPath << " " << c.path;
}

// Crosses this device's mirrors with the roots of their source devices. Device 5 has two mirrors
// that both cover Docs, yet Docs is listed once; its read-only Photos and disabled Old are left
// out. For device 6 the mirror is narrower than the root, so the result is Docs/Work and not Docs.
// "Doc" on device 8 matches nothing, since it is no whole path component of Docs.
TEST(MirrorSources, Table) {
  SyncConfig c;
  c.mirrorRoot = "/m";
  c.mirrors = {{.sourceDeviceId = 5, .sourcePath = "", .enabled = true},
               {.sourceDeviceId = 5, .sourcePath = "Docs", .enabled = true},
               {.sourceDeviceId = 6, .sourcePath = "Docs/Work", .enabled = true},
               {.sourceDeviceId = 7, .sourcePath = "/Docs/", .enabled = true},
               {.sourceDeviceId = 8, .sourcePath = "Doc", .enabled = true},
               {.sourceDeviceId = 9, .sourcePath = "", .enabled = true},
               {.sourceDeviceId = 10, .sourcePath = "", .enabled = true}};
  std::map<std::int64_t, std::string> slugs = {{5, "a"}, {6, "b"}, {7, "c"}, {8, "d"}, {9, "../../home"}, {10, "e"}};
  // Device 10 carries the bad relPaths: the climbing one and the one with a zero byte are dropped,
  // while "/etc" loses its slash and stays below the mirror root as /m/e/etc.
  std::map<std::int64_t, std::vector<RootCfg>> roots = {
      {5,
       {{"/p/Docs", "Docs", "dir", "rw", true},
        {"/p/Ph", "Photos", "dir", "ro", true},
        {"/p/Old", "Old", "dir", "rw", false}}},
      {6, {{"/p/Docs", "Docs", "dir", "rw", true}}},
      {7, {{"/p/Docs", "Docs", "dir", "rw", true}}},
      {8, {{"/p/Docs", "Docs", "dir", "rw", true}}},
      {9, {{"/p/Docs", "Docs", "dir", "rw", true}}},
      {10,
       {{"/p/ssh", "../../.ssh", "dir", "rw", true},
        {"/p/abs", "/etc", "dir", "rw", true},
        {"/p/n", std::string("a\0b", 3), "dir", "rw", true}}},
  };
  auto got = devsync::mirror_sources(c, slugs, roots);
  // An unusable slug gives the folder device-{id}, as the pull uses.
  std::vector<std::string> want = {"5 /m/a/Docs Docs dir", "6 /m/b/Docs/Work Docs/Work dir", "7 /m/c/Docs Docs dir",
                                   "9 /m/device-9/Docs Docs dir", "10 /m/e/etc etc dir"};
  // Flattened to text so that a mismatch prints readably. The order counts in the comparison; mode
  // and enabled are not compared.
  std::vector<std::string> seen;
  seen.reserve(got.size());
  for (const auto& s : got)
    seen.push_back(std::to_string(s.device) + " " + s.root.localPath + " " + s.root.relPath + " " + s.root.kind);
  EXPECT_EQ(seen, want);
}

// A component is one folder name, and just the exact names "." and ".." are barred, so "..a" and
// "a.." pass. In a service path the same goes for ".." between slashes.
TEST(Validation, ComponentsAndServicePaths) {
  for (std::string ok : {"a", "a.b", "..a", "a..", " ", "device-1"}) EXPECT_TRUE(devsync::valid_component(ok)) << ok;
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("/"), std::string("a\0", 2)})
    EXPECT_FALSE(devsync::valid_component(bad)) << bad;
  // An empty service path is valid, unlike an empty component: a mirror with sourcePath "" covers
  // the whole device. Doubled slashes pass, a leading one does not.
  for (std::string ok : {"", "a", "a/b", "a/..b", "a/b..", "a//b"}) EXPECT_TRUE(devsync::valid_service_path(ok)) << ok;
  for (const std::string& bad :
       {std::string("/a"), std::string(".."), std::string("a/.."), std::string("../a"), std::string("a/\0", 3)})
    EXPECT_FALSE(devsync::valid_service_path(bad)) << bad;
}

// The edges of the format: the last second of a leap day, negative times held at 1970, and the
// last second that still has a four-digit year.
TEST(Times, IsoForms) {
  EXPECT_EQ(devsync::iso_of_seconds(1709251199), "2024-02-29T23:59:59Z");
  EXPECT_EQ(devsync::iso_of_seconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(devsync::iso_of_seconds(-5), "1970-01-01T00:00:00Z");
  EXPECT_EQ(devsync::iso_of_seconds(253402300799), "9999-12-31T23:59:59Z");
  // A file that does not exist gives time 0 rather than an error, so callers cannot tell it from a
  // file dated 1970.
  EXPECT_EQ(devsync::mtime_ms("/nonexistent"), 0);
  EXPECT_EQ(devsync::mtime_iso("/nonexistent"), "1970-01-01T00:00:00Z");
  // The fixed form is 10 characters of date, a T, 8 of time and a Z, which makes 20.
  EXPECT_EQ(devsync::now_iso().size(), 20u);
}

}  // namespace
