// Hostile archives: whatever they hold, nothing is written outside the destination.
#include <unistd.h>

#include "archive/harness.h"
#include "core/os_error.h"
#include "support/peak_memory.h"
#include "support/sanitizer.h"

namespace {

using core::Json;
using fixtures::ArchiveTest;
using fixtures::read_file;
namespace fs = std::filesystem;

// Builds a symbolic link entry the way ZIP stores one: the link target is the entry's data,
// uncompressed (method 0), and the Unix mode 0120777 combines the symlink file type with
// permissions 0777.
fixtures::ZipItem zip_link(std::string name, std::string target) {
  // `target` is copied here, not moved, because the initializers after it still read it for the
  // CRC and the size, and a braced list is evaluated left to right.
  return fixtures::ZipItem{std::move(name), target, 0, fixtures::crc32_of(target), target.size(), 0, 0120777};
}

// Fixture with a watched directory named `outside` next to the destinations the tests extract
// into. From a destination such as `dest0`, the name `../outside/evil.txt` leads straight into it,
// so an entry that got out would show up there.
class SafetyTest : public ArchiveTest {
 protected:
  // The directory has to exist before extraction. Otherwise an escaping write could fail for want
  // of a parent directory, and the test would pass for the wrong reason.
  SafetyTest() {
    fs::create_directories(outside());
    fixtures::write_file(outside() / "keep.txt", "original");
  }
  fs::path outside() const { return at("outside"); }
  // Every file below `outside` still as it was, nothing added.
  void expect_outside_untouched(const std::string& label) {
    // Collects bare file names at any depth, directories included, so even an added empty
    // directory makes the list differ from the single expected name.
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(outside())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"keep.txt"}) << label;
    // The list of names cannot show a write through a link onto `keep.txt`; comparing the content
    // does.
    EXPECT_EQ(read_file(outside() / "keep.txt"), "original") << label;
  }
};

// ZIP refuses the whole archive at the first bad entry, unlike tar below, which skips climbing
// names and goes on. Each case also pins the exact message, so a refusal for some other reason
// does not count.
TEST_F(SafetyTest, ZipStopsAtEscapingNamesAndLinks) {
  const std::string out = outside().string();
  // In "link through a link", `d/x` points to `..`, the destination itself. Read as plain text,
  // `d/x/../../outside` reduces to `outside` inside the destination; followed on disk, it climbs
  // two levels above it. In "link then file", the link stays inside, yet writing through it is
  // still refused.
  struct Case {
    const char* label;
    std::vector<fixtures::ZipItem> items;
    const char* error;
  } cases[] = {
      {"climbing name",
       {fixtures::stored("ok.txt", "1"), fixtures::stored("../outside/evil.txt", "x")},
       "invalid Zip archive: Invalid file path"},
      {"inner climb", {fixtures::stored("a/../../outside/evil.txt", "x")}, "invalid Zip archive: Invalid file path"},
      {"absolute name", {fixtures::stored(out + "/evil.txt", "x")}, "invalid Zip archive: Invalid file path"},
      {"backslash climb", {fixtures::stored("..\\outside\\evil.txt", "x")}, "invalid Zip archive: Invalid file path"},
      {"absolute link", {zip_link("l", out)}, "invalid Zip archive: Invalid symlink target path"},
      {"climbing link", {zip_link("d/l", "../../outside")}, "invalid Zip archive: Invalid symlink target path"},
      {"link then file",
       {zip_link("l", "sub"), fixtures::stored("sub/x", "1"), fixtures::stored("l/evil.txt", "x")},
       "invalid Zip archive: Symlink is not inherently safe"},
      {"link through a link",
       {zip_link("d/x", ".."), zip_link("y", "d/x/../../outside")},
       "invalid Zip archive: Symlink is not inherently safe"},
      {"not UTF-8", {zip_link("l", "\xff\xfe")}, "invalid Zip archive: Invalid UTF-8 as symlink target"},
  };
  int n = 0;
  for (auto& c : cases) {
    // The archive and its destination share a number: the first case uses `c0.zip` and `dest0`.
    // `n` must be raised only after both names are built, and separate destinations keep links
    // left by one case out of the next.
    fs::path zip = put("c" + std::to_string(n) + ".zip", fixtures::zip_archive(c.items));
    fs::path dest = at("dest" + std::to_string(n++));
    auto r = extract(zip, dest);
    ASSERT_FALSE(r.ok()) << c.label;
    EXPECT_EQ(r.error(), c.error) << c.label;
    expect_outside_untouched(c.label);
  }
  // Work done before the bad entry stays.
  EXPECT_EQ(read_file(at("dest0/ok.txt")), "1");
}

// Follows links that lead to other links up to the depth limit, then checks that ordinary relative
// links are accepted.
TEST_F(SafetyTest, ZipLinksDeepChainsAndSafeLinks) {
  std::vector<fixtures::ZipItem> chain;
  chain.reserve(21);
  // Gives `l0` -> `l1`, `l1` -> `l2` and so on up to `l19` -> `l20`, where `l20` is never created.
  for (int i = 0; i < 20; ++i) chain.push_back(zip_link("l" + std::to_string(i), "l" + std::to_string(i + 1)));
  // Reversed, the archive starts with `l19` and comes to `l0` last, so each link after the first
  // points at one that precedes it. In the original order the targets would not exist yet and
  // there would be no chain to follow.
  std::reverse(chain.begin(), chain.end());
  chain.push_back(zip_link("last", "l0"));
  auto deep = extract(put("deep.zip", fixtures::zip_archive(chain)), at("dd"));
  EXPECT_EQ(deep.error(), "invalid Zip archive: Extraction followed a symlink too deep");

  // Links that stay inside are created as links.
  auto ok = extract(
      put("ok.zip", fixtures::zip_archive({fixtures::stored("lib/real.so", "elf"), zip_link("lib/alias.so", "real.so"),
                                           zip_link("bin/tool", "../lib/real.so")})),
      at("ok"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  // The link text is kept as stored. Its `..` is harmless because it is resolved from `bin`,
  // giving `lib/real.so` inside the destination.
  EXPECT_EQ(fs::read_symlink(at("ok/bin/tool")), "../lib/real.so");
  EXPECT_EQ(read_file(at("ok/bin/tool")), "elf");
}

// Here the links are in the destination before extraction starts, so checks on the archive's own
// entries are not enough; the extractor has to look at what is on disk. The same two situations, a
// link as parent directory and a link at the entry's own path, are tried for ZIP, tar and RAR.
TEST_F(SafetyTest, LinksAlreadyInTheDestinationAreNeverFollowed) {
  struct Case {
    const char* label;
    std::string file;
    std::string bytes;
    bool ok;  // overwriting a link replaces it; writing through one fails
  } cases[] = {
      {"zip through", "a.zip", fixtures::zip_archive({fixtures::stored("pre/evil.txt", "x")}), false},
      {"zip over", "b.zip", fixtures::zip_archive({fixtures::stored("over", "new")}), true},
      {"zip link via a link", "g.zip", fixtures::zip_archive({zip_link("l", "pre/keep.txt")}), false},
      {"tar through", "c.tar", fixtures::tar_archive({{"pre/evil.txt", '0', "x"}}), false},
      {"tar over", "d.tar", fixtures::tar_archive({{"over", '0', "new"}}), true},
      {"rar through", "e.rar", fixtures::rar4({{"pre/evil.txt", "x"}}), false},
      {"rar over", "f.rar", fixtures::rar5({{"over", "new"}}), true},
  };
  int n = 0;
  for (auto& c : cases) {
    fs::path dest = at("dest" + std::to_string(n++));
    fs::create_directories(dest);
    // `pre` stands in as a parent directory, so following it for `pre/evil.txt` would create a
    // file in `outside`. `over` sits at the final path, so opening it for writing would overwrite
    // `keep.txt`.
    fs::create_directory_symlink(outside(), dest / "pre");
    fs::create_symlink(outside() / "keep.txt", dest / "over");
    auto r = extract(put(c.file, c.bytes), dest);
    // The error is read only on failure, for the test's message; a successful result has none to
    // show.
    EXPECT_EQ(r.ok(), c.ok) << c.label << ": " << (r.ok() ? "" : r.error());
    // Runs for the successful cases too: `keep.txt` still holding "original" shows that `over` was
    // replaced and not written through.
    expect_outside_untouched(c.label);
    if (c.ok) {
      EXPECT_FALSE(fs::is_symlink(dest / "over")) << c.label;
      EXPECT_EQ(read_file(dest / "over"), "new") << c.label;
    }
  }
}

// For tar, a climbing name or a hard link to a climbing target is passed over and the extraction
// still succeeds, so the result alone says nothing. The checks look at which files exist
// afterwards.
TEST_F(SafetyTest, TarSkipsClimbingEntriesAndRefusesLinksOut) {
  const std::string out = outside().string();
  auto r = extract(put("t.tar", fixtures::tar_archive({
                                    {"../outside/evil.txt", '0', "x"},
                                    {"a/../../outside/evil2.txt", '0', "x"},
                                    {"fine.txt", '0', "fine"},
                                    {out + "/abs.txt", '0', "abs"},
                                    {"hl", '1', "", "../outside/keep.txt"},
                                })),
                   at("d1"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(at("d1/fine.txt")), "fine");
  // The root is stripped: the absolute entry lands below the destination.
  EXPECT_EQ(read_file(at("d1") / fs::path(out).relative_path() / "abs.txt"), "abs");
  EXPECT_FALSE(fs::exists(at("d1/hl")));
  expect_outside_untouched("skips");

  // A symbolic link pointing out is kept as a link, never written through.
  fs::path d2 = at("d2");
  auto through = extract(put("l.tar", fixtures::tar_archive({{"l", '2', "", out}, {"l/evil.txt", '0', "x"}})), d2);
  ASSERT_FALSE(through.ok());
  // `canonical` needs an existing path and resolves links in it, so the expected text is built
  // after the extraction, when `d2` has been created.
  EXPECT_EQ(through.error(), "trying to unpack outside of destination path: " + fs::canonical(d2).string());
  // The refusal does not undo the first entry: the link itself stays in the destination.
  EXPECT_EQ(fs::read_symlink(d2 / "l"), out);
  expect_outside_untouched("through a link");

  // A hard link to a system file resolves below the destination, where it does not exist.
  auto hard = extract(put("h.tar", fixtures::tar_archive({{"passwd", '1', "", "/etc/passwd"}})), at("d3"));
  ASSERT_FALSE(hard.ok());
  EXPECT_NE(hard.error().find("failed to unpack `passwd`"), std::string::npos) << hard.error();
  EXPECT_FALSE(fs::exists(at("d3/passwd")));
  // A hard link to a file of the same archive works.
  auto inside = extract(put("i.tar", fixtures::tar_archive({{"f", '0', "data"}, {"g", '1', "", "f"}})), at("d4"));
  ASSERT_TRUE(inside.ok()) << inside.error();
  EXPECT_EQ(read_file(at("d4/g")), "data");
  // A count of 2 covers the names `f` and `g` for one file. A plain copy would pass the content
  // check above but leave the count at 1.
  EXPECT_EQ(fs::hard_link_count(at("d4/f")), 2u);
}

// These formats neither skip nor refuse climbing names: they drop the root and the `..` parts and
// extract what remains.
TEST_F(SafetyTest, RarAndSevenZipPathsStayBelowTheBase) {
  auto r = extract(put("p.rar", fixtures::rar4({{"../evil.txt", "e"}, {"/abs/x.txt", "a"}, {"a/../../b.txt", "b"}})),
                   at("d"));
  ASSERT_TRUE(r.ok()) << r.error();
  // All three entries are counted as extracted, so none was silently skipped.
  EXPECT_EQ(*r, Json(3));
  EXPECT_EQ(read_file(at("d/evil.txt")), "e");
  EXPECT_EQ(read_file(at("d/abs/x.txt")), "a");
  // Each `..` is dropped, not resolved against the part before it: `a/../../b.txt` becomes
  // `a/b.txt`, not `b.txt`.
  EXPECT_EQ(read_file(at("d/a/b.txt")), "b");
  EXPECT_FALSE(fs::exists(at("evil.txt")));
  EXPECT_FALSE(fs::exists(at("b.txt")));

  // 7z with full paths stored: the root goes, the rest stays inside, read by
  // libarchive (LZMA2) or by the module's own reader (Deflate64).
  put("src/deep/file.txt", "seven");
  for (const char* method : {"LZMA2", "Deflate64"}) {
    SCOPED_TRACE(method);
    const fs::path archive = at(std::string("abs-") + method + ".7z");
    // `-spf` makes the tool store the full path, which it would otherwise shorten, and `-m0` picks
    // the compression method and with it the reader under test. The `7zz` program must be
    // installed.
    auto [st, log] = fixtures::sh("7zz a -spf -m0=" + std::string(method) + " " + fixtures::quote(archive) + " " +
                                  fixtures::quote(at("src/deep/file.txt")));
    ASSERT_EQ(st, 0) << log;
    const fs::path dest = at(std::string("s-") + method);
    auto s = extract(archive, dest);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(read_file(dest / at("src/deep/file.txt").relative_path()), "seven");
  }
}

}  // namespace

namespace bombs {

// Only the end records: a ZIP64 directory of `size` bytes at 2^64 - size, so that
// offset + size wraps to 0.
std::string wrapping_zip64(std::uint64_t size) {
  std::string out;
  // The offset is written as `0 - size` in unsigned arithmetic. For a size of 2^31 it is 2^64 -
  // 2^31, and the sum of the two is 2^64, which a 64-bit integer holds as 0.
  fixtures::le_fields(out,
                      {{0x06064b50, 4}, {44, 8}, {45, 2}, {45, 2}, {0, 8}, {1, 8}, {1, 8}, {size, 8}, {0 - size, 8}});
  fixtures::le_fields(out, {{0x07064b50, 4}, {0, 4}, {0, 8}, {1, 4}});
  // The all-ones values are the ZIP rule for "look in the ZIP64 record", so a reader has to take
  // the size and offset from there.
  fixtures::zip_end(out, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  return out;
}

// `copies` directory entries that all point at the first entry's stored bytes.
std::string shared_stream(const fixtures::ZipItem& item, int copies) {
  std::string zip = fixtures::zip_archive({item});
  // A local header has 30 fixed bytes, followed by the name and the data, so the central directory
  // of a one-entry archive starts right after them. This holds as long as the entry has no extra
  // field.
  std::size_t cd_at = 30 + item.name.size() + item.data.size();
  // Drops the 22-byte end record, which leaves exactly one central directory record to copy.
  std::string central = zip.substr(cd_at, zip.size() - 22 - cd_at);
  std::string out = zip.substr(0, cd_at), cd;
  for (int i = 0; i < copies; ++i) {
    std::string c = central;
    // The name begins after the record's 46 fixed bytes. Only its last character changes, so the
    // stored name length stays right: `a.bin` becomes `a.bia`, `a.bib` and so on. The name must
    // not be empty. The offset of the local header is left alone, which is what makes the copies
    // share one stream.
    c.replace(46, item.name.size(), item.name.substr(0, item.name.size() - 1) + char('a' + i));
    cd += c;
  }
  out += cd;
  fixtures::zip_end(out, copies, cd.size(), cd_at);
  return out;
}

}  // namespace bombs

// A bounds check that adds offset and size would see 0 and accept the directory. Listing and
// extracting must both refuse it.
TEST_F(SafetyTest, ZipDirectoryBoundsCannotWrap) {
  for (std::uint64_t size : {std::uint64_t(2) << 30, std::uint64_t(1) << 40}) {
    SCOPED_TRACE(size);
    std::string zip = bombs::wrapping_zip64(size);
    // 56 bytes of ZIP64 end record, 20 of locator and 22 of end record.
    ASSERT_EQ(zip.size(), 98u);
    fs::path p = put("wrap.zip", zip);
    const std::string want = "invalid Zip archive: Invalid central directory size or offset";
    EXPECT_EQ(list(p).error(), want);
    EXPECT_EQ(extract(p, at("wrap-out")).error(), want);
  }
}

// A declared size is a promise that the free-space check relies on, so data that goes beyond it
// must stop the extraction.
TEST_F(SafetyTest, ZipEntriesCannotWriteMoreThanTheyDeclare) {
  const std::string zeros(4 << 20, '\0');
  // The length 9 is given because the literal contains zero bytes; without it the string would end
  // after three.
  std::string lzma_big_dict = std::string("\x09\x14\x05\x00\x5d\x00\x00\x00\x60", 9) + std::string(16, '\0');
  struct Case {
    const char* what;
    std::string zip;
    std::string error;
    std::vector<std::string> listed;  // what the listing shows
  } cases[] = {
      {"deflate yielding 4 MiB for 10 declared bytes",
       fixtures::zip_archive({{"a.bin", fixtures::deflated(zeros, -15), 8, fixtures::crc32_of(zeros), 10, 0, 0100644}}),
       "invalid Zip archive: Entry is larger than its declared size",
       {"a.bin:10"}},
      {"stored bytes past the declared size",
       fixtures::zip_archive({{"a.bin", "hello world", 0, fixtures::crc32_of("hello world"), 5, 0, 0100644}}),
       "invalid Zip archive: Entry is larger than its declared size",
       {"a.bin:5"}},
      {"twenty entries sharing one stream",
       bombs::shared_stream(
           {"a.bin", fixtures::deflated(zeros, -15), 8, fixtures::crc32_of(zeros), zeros.size(), 0, 0100644}, 20),
       "invalid Zip archive: Overlapping entry data",
       {}},
      {"an LZMA dictionary of 1.5 GiB",
       fixtures::zip_archive({{"a.bin", lzma_big_dict, 14, 0, 10, 0, 0100644}}),
       "unsupported Zip archive: Dictionary too large",
       {"a.bin:10"}},
      {"more declared than the disk holds",
       fixtures::zip_archive(
           {fixtures::stored("small.txt", "x"), {"huge.bin", "", 0, 0, 0, 0, 0100644, std::uint64_t(1) << 60}}),
       core::os_error(ENOSPC),
       {"small.txt:1", "huge.bin:1152921504606846976"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path p = put("bomb.zip", c.zip);
    // The case with shared data has no expected rows and skips the listing; only its extraction is
    // checked.
    if (!c.listed.empty()) {
      auto l = list(p);
      ASSERT_TRUE(l.ok()) << l.error();
      // The listing reports sizes as declared, not as found in the data: 10 for the entry that
      // unpacks to 4 MiB, and 2^60 in full for the huge one.
      EXPECT_EQ(rows(*l), c.listed);
    }
    fs::path dest = at("bomb-out");
    auto r = extract(p, dest);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // In the last case `small.txt` comes first and is valid, yet it must not be left either.
    // `is_empty` throws for a missing path, so this also requires that the destination directory
    // was created.
    EXPECT_TRUE(fs::is_empty(dest)) << "no file, whole or partial, is left";
    // The next case uses the same directory and must find it empty.
    fs::remove_all(dest);
  }
  // Empty entries still extract: no bytes to copy out of an empty stream.
  const std::string empty_deflate("\x03\x00", 2);  // one fixed block holding only its end
  fs::path p = put("empty.zip", fixtures::zip_archive({fixtures::stored("stored.txt", ""),
                                                       {"deflate.txt", empty_deflate, 8, 0, 0, 0, 0100644},
                                                       {"deflate64.txt", empty_deflate, 9, 0, 0, 0, 0100644}}));
  auto r = extract(p, at("empty-out"));
  ASSERT_TRUE(r.ok()) << r.error();
  // `file_size` throws if the file is missing, so this checks that each file exists as well as
  // that it is empty.
  for (const char* name : {"stored.txt", "deflate.txt", "deflate64.txt"})
    EXPECT_EQ(fs::file_size(at("empty-out") / name), 0u) << name;
}

// tar, tar.gz and 7z go through libarchive: the same budget of free space and
// declared sizes as ZIP, and no partial file after a refusal.
TEST_F(SafetyTest, TarAndSevenZipEntriesStayWithinDeclaredSizesAndFreeSpace) {
  const std::uint64_t huge = std::uint64_t(1) << 60;
  // The sparse entry with this size stores only five bytes, so the refusal has to come from the
  // declared size. The test needs a disk with less than 15 TiB free.
  const std::uint64_t tib15 = std::uint64_t(15) << 40;
  const std::string zeros(4 << 20, '\0');
  const std::string no_space = core::os_error(ENOSPC);
  // The message contains the destination, whose name comes from the case's position in the table:
  // `d3` is the fourth case. Adding or moving a case before these two means changing the names
  // passed here.
  auto larger = [&](const char* entry, const char* dest) {
    return "failed to unpack `" + std::string(entry) + "` into `" + fs::canonical(at("")).string() + "/" + dest +
           "`: Entry is larger than its declared size";
  };
  struct Case {
    const char* what;
    const char* file;
    std::string archive;
    std::string error;
    std::vector<std::string> left = {};  // files still in the destination
  } cases[] = {
      {"a tar.gz entry declaring 2^60 bytes", "huge.tar.gz",
       fixtures::gzip_of(fixtures::tar_archive({{"huge.bin", '0', "x", "", 0644, 1700000000, huge}})), no_space},
      {"a plain tar entry declaring 2^60 bytes", "huge.tar",
       fixtures::tar_archive({{"huge.bin", '0', "x", "", 0644, 1700000000, huge}}), no_space},
      {"a sparse entry of 15 TiB", "sparse.tar.gz",
       fixtures::gzip_of(fixtures::tar_archive({{"sparse.bin", 'S', "hello", "", 0644, 1700000000, tib15, {{0, 5}}}})),
       no_space},
      {"sparse data past the declared size", "over.tar.gz",
       fixtures::gzip_of(
           fixtures::tar_archive({{"over.bin", 'S', zeros, "", 0644, 1700000000, 10, {{0, zeros.size()}}}})),
       larger("over.bin", "d3")},
      {"a sparse piece far beyond the declared size", "far.tar",
       fixtures::tar_archive({{"far.bin", 'S', "hello", "", 0644, 1700000000, 10, {{std::uint64_t(1) << 40, 5}}}}),
       larger("far.bin", "d4")},
      {"a 7z entry declaring 2^60 bytes", "huge.7z", fixtures::sevenz_copy("huge.bin", "hello", huge), no_space},
      // A plain tar's headers are read first; a tar.gz's only as they come.
      {"a plain tar whose second entry declares 2^60 bytes", "second.tar",
       fixtures::tar_archive({{"small.txt", '0', "small"}, {"huge.bin", '0', "x", "", 0644, 1700000000, huge}}),
       no_space},
      {"a tar.gz whose second entry declares 2^60 bytes",
       "second.tar.gz",
       fixtures::gzip_of(
           fixtures::tar_archive({{"small.txt", '0', "small"}, {"huge.bin", '0', "x", "", 0644, 1700000000, huge}})),
       no_space,
       {"small.txt"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dest = at("d" + std::to_string(n++));
    auto r = extract(put(c.file, c.archive), dest);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    std::vector<std::string> left;
    for (auto& f : fs::directory_iterator(dest)) left.push_back(f.path().filename().string());
    // Directory order is unspecified, so this comparison works only while a case leaves at most
    // one file.
    EXPECT_EQ(left, c.left) << "no partial file is left";
  }
}

TEST_F(SafetyTest, SparseAndSevenZipEntriesWithinTheirSizesStillExtract) {
  // The stored data is the pieces joined together: "head" belongs at offset 0 and "tail" at
  // 1048572, the last four bytes of 1 MiB. The entry after it shows that reading continues at the
  // right place once a sparse file is done.
  const std::string sparse = fixtures::gzip_of(
      fixtures::tar_archive({{"s.bin", 'S', "headtail", "", 0644, 1700000000, 1 << 20, {{0, 4}, {(1 << 20) - 4, 4}}},
                             {"after.txt", '0', "after"}}));
  auto r = extract(put("ok.tar.gz", sparse), at("o"));
  ASSERT_TRUE(r.ok()) << r.error();
  // The gap between the pieces must read back as zeros.
  std::string want(1 << 20, '\0');
  want.replace(0, 4, "head");
  want.replace(want.size() - 4, 4, "tail");
  // Compared inside `EXPECT_TRUE` so that a failure does not print two strings of 1 MiB.
  EXPECT_TRUE(read_file(at("o/s.bin")) == want);
  EXPECT_EQ(read_file(at("o/after.txt")), "after");
  auto s = extract(put("ok.7z", fixtures::sevenz_copy("seven.txt", "hello", 5)), at("o7"));
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(read_file(at("o7/seven.txt")), "hello");
}

// The module's own 7z reader (Deflate64 here, which libarchive lacks) keeps
// the rules of the libarchive path: nothing outside the destination, sizes
// against the free space, data no longer and no shorter than declared.
TEST_F(SafetyTest, SevenZipEntriesTheOwnReaderDecodesKeepTheRules) {
  const std::string d64 = "\x04\x01\x09";
  const std::string hello = fixtures::deflated("hello", -15);
  struct Case {
    const char* what;
    std::string archive;
    std::string error;  // empty: extracts
  } cases[] = {
      {"a name that climbs out", fixtures::sevenz_one("../outside/evil.txt", hello, 5, d64), ""},
      {"an absolute name", fixtures::sevenz_one(outside().string() + "/abs.txt", hello, 5, d64), ""},
      {"2^60 bytes declared", fixtures::sevenz_one("huge.bin", hello, std::uint64_t(1) << 60, d64),
       core::os_error(ENOSPC)},
      {"data shorter than declared", fixtures::sevenz_one("short.bin", hello, 100, d64),
       "short.bin: 7z verisi erken bitiyor"},
      {"data longer than declared", fixtures::sevenz_one("long.bin", hello, 3, d64), ""},
  };
  // The checks after the loop find their case by its number, so `own1`, `own3` and `own4` depend
  // on the order of the table.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dest = at("own" + std::to_string(n++));
    auto r = extract(put("own.7z", c.archive), dest);
    // One comparison covers both outcomes: success counts as an empty error, so an unexpected
    // failure shows its message.
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error);
    expect_outside_untouched(c.what);
  }
  EXPECT_EQ(read_file(at("own1") / outside().relative_path() / "abs.txt"), "hello");
  // The shortage is noticed only when the data ends early, and the part already written must not
  // stay behind.
  EXPECT_FALSE(fs::exists(at("own3/short.bin")));
  // Five bytes are stored and three declared, so the output is cut to "hel" and the extraction
  // succeeds. ZIP treats the same mismatch as an error.
  EXPECT_EQ(read_file(at("own4/long.bin")), "hel");  // what the folder declares, as libarchive reads it
}

// A 7z header is held to what its bytes can describe before the library reads
// it: files of a few hundred bytes that claim 10^8 entries or a header of 4 GiB
// are refused at once; archives the standard tool writes still extract.
TEST_F(SafetyTest, SevenZipHeadersClaimingMoreThanTheyHoldAreRefused) {
  const std::string many = fixtures::sevenz_files_header(100000000);
  // The cases lie in different places: the file count, in a plain and in an encoded header; the
  // unpacked size of the encoded header; and the header's position. In the second case the
  // unpacked size is true, so the count must be checked again after decoding.
  struct Case {
    const char* what;
    std::string archive;
    std::string reason;
  } cases[] = {
      {"10^8 files in a stored header", fixtures::sevenz_raw("", many),
       "bildirilen sayı üst bilginin tutabileceğinden büyük"},
      {"10^8 files in an encoded header", fixtures::sevenz_encoded(many, many.size()),
       "bildirilen sayı üst bilginin tutabileceğinden büyük"},
      {"an encoded header of 4 GiB", fixtures::sevenz_encoded(many, std::uint64_t(4) << 30),
       "sıkıştırılmış üst bilgi çok büyük bir boyut bildiriyor"},
      {"a header beyond the end of the file", fixtures::sevenz_raw("", many, std::uint64_t(1) << 40),
       "üst bilgi arşivin dışını gösteriyor"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_LT(c.archive.size(), 300u);
    fs::path file = put("h" + std::to_string(n) + ".7z", c.archive);
    auto r = extract(file, at("d" + std::to_string(n++)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), file.string() + ": 7z üst bilgisi reddedildi: " + c.reason);
  }

  // Archives with 300 real files guard the other side: a limit set too tight would refuse them.
  // The empty `.keep` adds an entry that has no data.
  for (int i = 0; i < 300; ++i) put("src/f" + std::to_string(i) + ".txt", std::to_string(i));
  put("src/empty/.keep", "");
  // Covers both header forms, compressed and plain, since each takes its own way through the
  // checks.
  for (std::string header : {"-mhc=on", "-mhc=off"}) {
    SCOPED_TRACE(header);
    fs::path archive = at("tool" + header + ".7z");
    // Running the tool inside `src` keeps that directory out of the stored names, so `f299.txt`
    // lands at the top of the destination.
    auto [rc, log] = fixtures::sh("cd " + fixtures::quote(at("src")) + " && 7zz a -bd " + header + " " +
                                  fixtures::quote(archive) + " .");
    ASSERT_EQ(rc, 0) << log;
    fs::path dest = at("out" + header);
    auto r = extract(archive, dest);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(dest / "f299.txt"), "299");
    EXPECT_TRUE(fs::exists(dest / "empty/.keep"));
  }
}

// A packed header of a few hundred KiB may unpack to 256 MiB: a count is held
// to the bytes its items need there before anything is sized, and the header
// is never held whole. Each archive claims a pack stream with a CRC for every
// bit of its header (what a bit per item allowed), 8 GiB of CRCs at 256 MiB.
TEST_F(SafetyTest, SevenZipPackedHeadersLyingAboutCountsStaySmall) {
  constexpr std::uint64_t kMiB = 1 << 20;
  for (std::uint64_t unpacked : {16 * kMiB, 64 * kMiB, 256 * kMiB}) {
    SCOPED_TRACE(std::to_string(unpacked / kMiB) + " MiB unpacked");
    fs::path file = put("lie" + std::to_string(unpacked / kMiB) + ".7z", fixtures::sevenz_lying_pack_streams(unpacked));
    // Confirms that the archive really is small: for 256 MiB the limit is about 291 KiB.
    EXPECT_LT(fs::file_size(file), unpacked / 900);
    // The order matters: reset the peak, take the current use as the baseline, extract, then read
    // the growth before anything else allocates memory.
    testing_support::reset_peak();
    const std::uint64_t before = testing_support::status_bytes("VmRSS");
    auto r = extract(file, at("lie-out"));
    const std::uint64_t grew = testing_support::peak_above(before);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              file.string() + ": 7z üst bilgisi reddedildi: bildirilen sayı üst bilginin tutabileceğinden büyük");
    // Sanitizers add memory of their own, so the limit means something only in a plain build.
    if (!testing_support::kSanitized) {
      // The limit is the same for all three sizes, so memory use may not follow the header: one of
      // 256 MiB could not be held whole within 64 MiB.
      EXPECT_LT(grew, 64 * kMiB) << "peak grew by " << grew / 1024 << " KiB";
    }
  }
}

// Entries are decoded side by side but made one by one: whatever fails, the
// entries before it are whole, it leaves no file, and nothing after it is
// touched, not even a file already at a later entry's path.
TEST_F(SafetyTest, ZipEntriesAfterAFailingOneAreNeverTouched) {
  // Length and fill letter both depend on the index: entry 5 is its label followed by 1185 times
  // `f`. Output that ended up under another entry's name would therefore be noticed.
  auto content = [](int i) { return "entry " + std::to_string(i) + std::string(1000 + 37 * i, 'a' + i % 26); };
  // The -15 asks zlib for raw deflate data without its own header and checksum, which is the form
  // ZIP stores.
  auto deflate_item = [](std::string name, const std::string& data) {
    return fixtures::ZipItem{
        std::move(name), fixtures::deflated(data, -15), 8, fixtures::crc32_of(data), data.size(), 0, 0100644};
  };
  const std::string bad_data = content(99);
  struct Case {
    const char* what;
    fixtures::ZipItem bad;
    std::string error;
  } cases[] = {
      {"a wrong CRC-32",
       {"bad.txt", fixtures::deflated(bad_data, -15), 8, fixtures::crc32_of(bad_data) ^ 1, bad_data.size(), 0, 0100644},
       "invalid Zip archive: Invalid checksum"},
      {"damaged deflate data",
       {"bad.txt", "\xff\xff\xff\xff", 8, 0, 10, 0, 0100644},
       "invalid Zip archive: Invalid deflate data"},
      {"an unknown method",
       {"bad.txt", "xx", 77, 0, 2, 0, 0100644},
       "unsupported Zip archive: Compression method not supported"},
      {"an encrypted entry",
       {"bad.txt", "xx", 0, 0, 2, 1, 0100644},
       "unsupported Zip archive: Password required to decrypt file"},
  };
  // Fails at the very first entry, near the start and well into the archive, so that entries both
  // before and after the bad one can be in work at the time.
  for (int at_index : {0, 5, 40}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at entry " + std::to_string(at_index));
      std::vector<fixtures::ZipItem> items;
      for (int i = 0; i < 60; ++i) {
        // The bad entry goes in just before the entry with the same index. For 5, `f0` to `f4`
        // come before it and must be whole, while `f5` and later ones must not exist.
        if (i == at_index) items.push_back(c.bad);
        items.push_back(deflate_item("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", content(i)));
      }
      items.push_back(deflate_item("later.txt", "new"));
      fs::path zip = put("fails.zip", fixtures::zip_archive(items));
      fs::path dest = at("fails-out");
      // An older file at the bad entry's own path shows whether the extractor got as far as
      // replacing it.
      fixtures::write_file(dest / "bad.txt", "was here");
      fixtures::write_file(dest / "later.txt", "old");
      auto r = extract(zip, dest);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      for (int i = 0; i < 60; ++i) {
        fs::path f = dest / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i) + ".txt");
        if (i < at_index)
          EXPECT_EQ(read_file(f), content(i)) << i;
        else
          EXPECT_FALSE(fs::exists(f)) << i;
      }
      EXPECT_EQ(read_file(dest / "later.txt"), "old");
      // A stream that cannot be opened fails before its file is made; bad data
      // after it was made afresh, and the partial file is removed.
      const bool opened = c.error.starts_with("invalid");
      EXPECT_EQ(fs::exists(dest / "bad.txt"), !opened);
      // Files left from this round would break the checks for missing files in the next one, which
      // uses the same directory.
      fs::remove_all(dest);
    }
  }
}
