// Listing and extracting: formats by name, every ZIP entry method, the counts,
// tar, 7z and RAR.
#include <zstd.h>

#include <algorithm>
#include <random>

#include "archive/archive.h"
#include "archive/harness.h"

namespace {

using core::Json;
using fixtures::ArchiveTest;
using fixtures::quote;
using fixtures::read_file;
using fixtures::sh;
namespace fs = std::filesystem;

// Checks what listing and extracting give for ZIP, tar, tar.gz, 7z and RAR, plus how the format
// key is taken from a name. A test gets its archive from a shell tool or from the byte-level
// builders, puts it in the scratch folder, runs the command, then compares rows, counts, error
// texts and the files on disk. The shell tools must be installed, since a failing tool command
// ends the test that uses it. The content helpers return the same bytes on every run; this one
// yields text that repeats after 10007 lines, so it compresses well.
std::string text_content() {
  std::string s;
  for (int i = 0; i < 40000; ++i) s += "satır " + std::to_string(i * 7919 % 10007) + "\n";
  return s;
}

// The fixed seed makes the bytes identical on every run, and a longer result starts with the
// shorter one. Bytes this random hardly compress, which makes them the counterpart to the
// repetitive text.
std::string random_content(std::size_t n) {
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(ArchiveFormat, KeyFromTheNameOnly) {
  // The last suffix decides, so a.tar.gz.zip is zip, and a trailing slash is ignored. A bare .zip
  // has no key while a bare .tar has one. Lowercasing follows Unicode: İ becomes i plus a
  // combining dot (bytes CC 87), so ZİP does not turn into zip.
  std::pair<const char*, const char*> cases[] = {
      {"Backup.TAR.GZ", "tar.gz"},
      {"x.tgz", "tar.gz"},
      {"/a/b.TAR", "tar"},
      {"x.gz", "gz"},
      {".zip", ""},
      {"dir/.zip", ""},
      {"A.ZIP", "zip"},
      {"noext", ""},
      {"a.b/c", ""},
      {"x.7z", "7z"},
      {"ARŞİV.RAR", "rar"},
      {"a.tar.gz.zip", "zip"},
      {".tar", "tar"},
      {"x.", ""},
      {"dir.zip/", "zip"},
      {"ÇALIŞMA.ZİP", "zi\xcc\x87p"},
  };
  for (auto [path, key] : cases) EXPECT_EQ(archive::fmt_of(path), key) << path;
}

TEST_F(ArchiveTest, UnknownFormatsAndSevenZipListing) {
  // No x.gz exists here, yet the expected error is about the format: the name is judged before the
  // file is opened.
  auto gz = list(at("x.gz"));
  EXPECT_EQ(gz.error(), "Desteklenmeyen format: gz");
  auto dot = list(at(".zip"));
  EXPECT_EQ(dot.error(), "Desteklenmeyen format: ");
  // A 7z archive is not looked at: not even its absence matters.
  auto seven = list(at("missing.7z"));
  EXPECT_EQ(seven.error(), "7z için önizleme yok — doğrudan çıkarın.");
  // Extraction creates the destination before it refuses the format.
  auto ex = extract(put("data.bin", "x"), at("out/deep"));
  EXPECT_EQ(ex.error(), "Desteklenmeyen format: bin");
  EXPECT_TRUE(fs::is_directory(at("out/deep")));
  // With a supported format the same situation gets as far as opening the file, so the system's
  // error comes through instead.
  auto missing = list(at("none.zip"));
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(ArchiveTest, EveryZipMethodByteExact) {
  const std::string text = text_content();
  const std::string rnd = random_content(70000);
  put("src/t.txt", text);
  put("src/r.bin", rnd);
  struct Made {
    // Also the archive's base name: the loop below opens label + ".zip", so it must match the
    // output name in cmd.
    const char* label;
    std::string cmd;  // run in src/, writing ../NAME.zip
  } made[] = {
      {"stored", "zip -q -0 ../stored.zip t.txt r.bin"},
      {"deflate", "zip -q -6 ../deflate.zip t.txt r.bin"},
      {"bzip2", "zip -q -Z bzip2 ../bzip2.zip t.txt r.bin"},
      {"deflate64", "7zz a -tzip -mm=Deflate64 ../deflate64.zip t.txt r.bin"},
      {"lzma", "7zz a -tzip -mm=LZMA ../lzma.zip t.txt r.bin"},
      {"lzma-eos", "7zz a -tzip -mm=LZMA:eos ../lzma-eos.zip t.txt r.bin"},
      {"xz", "7zz a -tzip -mm=XZ ../xz.zip t.txt r.bin"},
  };
  std::vector<std::string> names;
  for (auto& m : made) {
    // Changing into src/ first keeps the entry names bare, as the row comparison expects. The
    // helper merges standard error into out, so a tool's complaint shows up in the failure
    // message.
    auto [st, out] = sh("cd " + quote(at("src")) + " && " + m.cmd);
    ASSERT_EQ(st, 0) << m.label << ": " << out;
    names.push_back(m.label);
  }
  // Zstandard (method 93), which none of the tools here writes.
  std::string z(ZSTD_compressBound(text.size()), '\0');
  // The buffer starts at the worst-case size and is then cut to the number of bytes written,
  // because the ZIP builder takes the length of the data as the compressed size.
  z.resize(ZSTD_compress(z.data(), z.size(), text.data(), text.size(), 3));
  // The CRC and the size describe the uncompressed text, although the data is already compressed.
  fixtures::ZipItem zi{"t.txt", z, 93, fixtures::crc32_of(text), text.size(), 0, 0100644};
  put("zstd.zip", fixtures::zip_archive({zi, fixtures::stored("r.bin", rnd)}));
  names.push_back("zstd");

  for (auto& n : names) {
    fs::path zip = at(n + ".zip");
    auto l = list(zip);
    ASSERT_TRUE(l.ok()) << n << ": " << l.error();
    auto rows = ArchiveTest::rows(*l);
    std::sort(rows.begin(), rows.end());  // 7zz orders entries its own way
    EXPECT_EQ(rows, (std::vector<std::string>{"r.bin:70000", "t.txt:" + std::to_string(text.size())})) << n;
    auto ex = extract(zip, at("out-" + n));
    ASSERT_TRUE(ex.ok()) << n << ": " << ex.error();
    EXPECT_EQ(*ex, Json(2)) << n;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, several hundred
    // kilobytes each.
    EXPECT_TRUE(read_file(at("out-" + n + "/t.txt")) == text) << n;
    EXPECT_TRUE(read_file(at("out-" + n + "/r.bin")) == rnd) << n;
  }
}

TEST_F(ArchiveTest, UnsupportedMethodsEncryptionAndDamage) {
  put("src/t.txt", text_content());
  ASSERT_EQ(sh("cd " + quote(at("src")) + " && 7zz a -tzip -mm=PPMd ../ppmd.zip t.txt").first, 0);
  ASSERT_EQ(sh("cd " + quote(at("src")) + " && zip -q -P secret ../crypt.zip t.txt").first, 0);
  ASSERT_EQ(sh("cd " + quote(at("src")) + " && 7zz a -tzip -psecret -mem=AES256 ../aes.zip t.txt").first, 0);

  // Listing does not decompress: PPMd lists, but does not extract.
  auto l = list(at("ppmd.zip"));
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_EQ(l->size(), 1u);
  EXPECT_EQ(extract(at("ppmd.zip"), at("o1")).error(), "unsupported Zip archive: Compression method not supported");
  // Unlike PPMd, encryption is refused at listing already, with the same text for the traditional
  // cipher and for AES.
  for (const char* enc : {"crypt.zip", "aes.zip"}) {
    EXPECT_EQ(list(at(enc)).error(), "unsupported Zip archive: Password required to decrypt file") << enc;
    EXPECT_EQ(extract(at(enc), at("o2")).error(), "unsupported Zip archive: Password required to decrypt file") << enc;
  }
  // A flipped byte in the data fails the CRC; a file that is no ZIP has no directory.
  std::string good = fixtures::zip_archive({fixtures::stored("a.txt", "hello world")});
  std::string bad = good;
  // The local header takes 30 bytes and the name a.txt another 5, so index 35 is the first data
  // byte: "h" becomes "i" while the recorded CRC still belongs to "hello world".
  bad[30 + 5] ^= 1;
  put("bad.zip", bad);
  EXPECT_EQ(extract(at("bad.zip"), at("o3")).error(), "invalid Zip archive: Invalid checksum");
  // A hundred equal letters cannot contain the end record's signature, so the search for it fails.
  put("junk.zip", std::string(100, 'j'));
  EXPECT_EQ(list(at("junk.zip")).error(), "invalid Zip archive: Could not find central directory end");
}

TEST_F(ArchiveTest, CountsAndEmptyArchives) {
  put("tree/A/one.txt", "1");
  put("tree/A/two.txt", "22");
  put("tree/B/three.txt", "333");
  ASSERT_EQ(sh("cd " + quote(at("tree")) +
               " && zip -q -r ../t.zip A B && bsdtar -czf ../t.tar.gz A B && bsdtar -cf ../t.tar A B")
                .first,
            0);
  auto z = extract(at("t.zip"), at("oz"));
  ASSERT_TRUE(z.ok()) << z.error();
  EXPECT_EQ(*z, Json(5));  // two folder entries and three files
  for (const char* f : {"t.tar.gz", "t.tar"}) {
    // Tar extraction answers 0 however many files it writes, so the count proves nothing here and
    // the content of a file is read back as well.
    auto t = extract(at(f), at(std::string("o-") + f));
    ASSERT_TRUE(t.ok()) << f << ": " << t.error();
    EXPECT_EQ(*t, Json(0));
    EXPECT_EQ(read_file(at(std::string("o-") + f + "/B/three.txt")), "333");
  }
  auto tl = list(at("t.tar.gz"));
  ASSERT_TRUE(tl.ok()) << tl.error();
  EXPECT_EQ(tl->size(), 5u);
  // The archiver writes a folder before its contents, so the first entry is the folder A.
  EXPECT_EQ((*tl)[0]["isDir"], true);

  // With no items the builder emits just the 22-byte end record, which is a complete empty ZIP.
  put("empty.zip", fixtures::zip_archive({}));
  // Two zero blocks of 512 bytes are tar's end marker, with no entry before them.
  put("empty.tar", std::string(1024, '\0'));
  for (const char* f : {"empty.zip", "empty.tar"}) {
    auto e = list(at(f));
    ASSERT_TRUE(e.ok()) << f << ": " << e.error();
    EXPECT_EQ(*e, Json::array()) << f;
  }
  // The name decides: a gzip stream named .tar is not decompressed, a plain tar named .tgz is refused.
  fs::copy_file(at("t.tar.gz"), at("gz-inside.tar"));
  // The .tgz name selects the gzip reader, which stops at the first bytes of the plain tar.
  fs::copy_file(at("t.tar"), at("plain.tgz"));
  EXPECT_FALSE(list(at("gz-inside.tar")).ok());
  EXPECT_EQ(list(at("plain.tgz")).error(), "invalid gzip header");
}

// A ZIP64 archive behind a stub (a self-extracting program) reads as unzip and
// Python's zipfile read it: the ZIP64 locator's offset counts from the archive,
// not from the file.
TEST_F(ArchiveTest, Zip64BehindAStub) {
  const std::vector<fixtures::ZipItem> items = {fixtures::stored("a.txt", "alpha"), fixtures::stored("d/", ""),
                                                fixtures::stored("d/b.txt", "beta beta")};
  std::string stub = "#!/bin/sh\nexit 0\n";
  // The script is 17 bytes long and is padded to 4096. The builder counts offsets from the start
  // of the archive, so behind the stub every stored offset is 4096 less than the position in the
  // file.
  stub.resize(4096, '\n');
  struct Case {
    const char* file;
    std::string bytes;
  } cases[] = {
      {"plain64.zip", fixtures::zip_archive(items, true)},
      {"stub64.zip", stub + fixtures::zip_archive(items, true)},
      {"stub32.zip", stub + fixtures::zip_archive(items)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path p = put(c.file, c.bytes);
    auto [prc, py] =
        sh("/usr/bin/python3 -c 'import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
           "print(\"%s:%d\" % (i.filename, i.file_size))' " +
           quote(p));
    ASSERT_EQ(prc, 0) << py;
    // unzip warns (status 1) of the bytes before the archive, and reads it
    auto [urc, unzip] = sh("unzip -t " + quote(p));
    EXPECT_LE(urc, 1) << unzip;
    EXPECT_NE(unzip.find("No errors detected"), std::string::npos) << unzip;
    auto l = list(p);
    ASSERT_TRUE(l.ok()) << l.error();
    std::string ours;
    for (auto& row : ArchiveTest::rows(*l))
      ours += row.substr(0, row.ends_with(":d") ? row.size() - 2 : row.size()) + "\n";
    EXPECT_EQ(ours, py);
    auto x = extract(p, at(std::string("x-") + c.file));
    ASSERT_TRUE(x.ok()) << x.error();
    // The folder entry d/ counts along with the two files.
    EXPECT_EQ(*x, Json(3));
    EXPECT_EQ(read_file(at(std::string("x-") + c.file + "/d/b.txt")), "beta beta");
  }
}

TEST_F(ArchiveTest, ZipNamesAndModes) {
  // Byte 82 is é in CP437. Mode 0 makes the builder mark the entry as made on DOS, with no Unix
  // permissions to restore.
  fixtures::ZipItem cp437{std::string("caf\x82.txt"), "x", 0, fixtures::crc32_of("x"), 1, 0, 0};
  // Flag 0x800 declares the name to be UTF-8.
  fixtures::ZipItem utf8{"çay/", "", 0, 0, 0, 0x800, 040700};
  fixtures::ZipItem secret = fixtures::stored("çay/gizli.txt", "s", 0100600);
  secret.flags = 0x800;
  // The literal is split because a hex escape takes every hex digit that follows: in "\x87ay" the
  // letter a would become part of the number. Byte 87 is ç in CP437.
  fixtures::ZipItem legacy = fixtures::stored(
      "\x87"
      "ay.txt",
      "cp437", 0100644);  // no UTF-8 flag: CP437
  // This read-only folder comes before its child in the archive. Were its mode set at once, an
  // ordinary user could not create ro/inside.txt in it.
  fixtures::ZipItem ro_dir{"ro/", "", 0, 0, 0, 0, 040555};
  fixtures::ZipItem in_ro = fixtures::stored("ro/inside.txt", "i", 0104755);
  put("names.zip", fixtures::zip_archive({cp437, utf8, secret, ro_dir, in_ro, legacy}));
  auto l = list(at("names.zip"));
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_EQ(ArchiveTest::rows(*l), (std::vector<std::string>{"café.txt:1", "çay/:0:d", "çay/gizli.txt:1", "ro/:0:d",
                                                             "ro/inside.txt:1", "çay.txt:5"}));
  auto ex = extract(at("names.zip"), at("o"));
  ASSERT_TRUE(ex.ok()) << ex.error();
  EXPECT_EQ(read_file(at("o/café.txt")), "x");
  // The value includes the setuid, setgid and sticky bits, so comparing with 0755 also shows that
  // setuid is gone.
  auto perms = [&](const char* p) { return static_cast<unsigned>(fs::status(at(p)).permissions()); };
  EXPECT_EQ(perms("o/çay"), 0700u);
  EXPECT_EQ(perms("o/çay/gizli.txt"), 0600u);
  EXPECT_EQ(perms("o/ro"), 0555u);             // applied after its child was written
  EXPECT_EQ(perms("o/ro/inside.txt"), 0755u);  // setuid dropped
}

// The zip tool stores UTF-8 names without the UTF-8 flag. A name is read from
// the Unicode path field when its CRC matches the header name, else as UTF-8
// when it is valid UTF-8, else as CP437.
TEST_F(ArchiveTest, ZipNamesWithoutTheUtf8Flag) {
  put("src/şğı.txt", "a");
  put("src/çay/ü.txt", "b");
  // The UTF-8 locale lets the tool treat the names as UTF-8 whatever locale the tests run under.
  ASSERT_EQ(sh("cd " + quote(at("src")) + " && LC_ALL=C.UTF-8 zip -qr ../tool.zip .").first, 0);
  auto tool = list(at("tool.zip"));
  ASSERT_TRUE(tool.ok()) << tool.error();
  std::vector<std::string> names = ArchiveTest::rows(*tool);
  // The tool adds entries in the order the file system returns them, so the rows are sorted before
  // comparing. The order is by bytes, which puts ç (C3 A7) before ş (C5 9F).
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"çay/:0:d", "çay/ü.txt:1", "şğı.txt:1"}));
  auto x = extract(at("tool.zip"), at("tool-out"));
  ASSERT_TRUE(x.ok()) << x.error();
  EXPECT_EQ(read_file(at("tool-out/şğı.txt")), "a");
  EXPECT_EQ(read_file(at("tool-out/çay/ü.txt")), "b");

  const std::string cp437 = "x\x82.txt";  // not UTF-8
  struct Case {
    // The header name, the extra field bytes, and the name that both listing and extraction must
    // arrive at.
    std::string raw, extra, shown;
  } cases[] = {
      {cp437, "", "xé.txt"},
      {cp437, fixtures::unicode_path_field(cp437, "ğ.txt"), "ğ.txt"},
      {cp437, fixtures::unicode_path_field("other", "ğ.txt"), "xé.txt"},  // the field is for another name
      {"çay.txt", fixtures::unicode_path_field("çay.txt", "şeker.txt"), "şeker.txt"},
      {"çay.txt", "", "çay.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    fixtures::ZipItem item = fixtures::stored(c.raw, "n");
    // The builder puts this field in the central directory entry and leaves the local header
    // without extras, so the name has to be taken from the central directory.
    item.central_extra = c.extra;
    fs::path zip = put("n.zip", fixtures::zip_archive({item}));
    auto l = list(zip);
    ASSERT_TRUE(l.ok()) << l.error();
    EXPECT_EQ(ArchiveTest::rows(*l), std::vector<std::string>{c.shown + ":1"});
    auto e = extract(zip, at("n-out"));
    ASSERT_TRUE(e.ok()) << e.error();
    EXPECT_EQ(read_file(at("n-out") / c.shown), "n");
    // Two cases produce xé.txt and share this destination; a file left over from the first would
    // let the later one pass without writing anything.
    fs::remove_all(at("n-out"));
  }
}

TEST_F(ArchiveTest, TarKeepsTimesAndMasksModes) {
  put("t.tar", fixtures::tar_archive({
                   {"d", '5', "", "", 0750, 1600000000},
                   {"d/f.txt", '0', "data", "", 04755, 1500000000},
                   {"./d/g.txt", '0', "more", "", 0600, 1500000001},
               }));
  auto ex = extract(at("t.tar"), at("o"));
  ASSERT_TRUE(ex.ok()) << ex.error();
  struct stat st;
  ASSERT_EQ(::stat(at("o/d/f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_mtime, 1500000000);
  ASSERT_EQ(::stat(at("o/d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // Creating files in a folder updates its modification time, so this holds only if the folder's
  // time is set after d/f.txt and d/g.txt are written.
  EXPECT_EQ(st.st_mtime, 1600000000);
  EXPECT_EQ(read_file(at("o/d/g.txt")), "more");
  auto l = list(at("t.tar"));
  ASSERT_TRUE(l.ok());
  // The listing keeps "./" as stored, while extraction placed the same entry at d/g.txt.
  EXPECT_EQ(ArchiveTest::rows(*l), (std::vector<std::string>{"d:0:d", "d/f.txt:4", "./d/g.txt:4"}));
}

// A tar is listed as GNU tar lists it: a folder with the size its header
// declares (no data follows it), and a chain of extension headers too long to
// read fails saying so, never with made-up entries.
TEST_F(ArchiveTest, TarHeadersAsTheHeaderSays) {
  // The 255 goes into the folder's header only; the builder appends no data for type 5. A reader
  // that skipped 255 bytes, rounded up to a 512-byte block, would jump over the header of d/f.txt.
  const std::vector<fixtures::TarItem> sized = {
      {"d/", '5', "", "", 0755, 1700000000, 255}, {"d/f.txt", '0', "abc"}, {"e/", '5'}};
  for (const char* f : {"sized.tar", "sized.tar.gz"}) {
    SCOPED_TRACE(f);
    std::string tar = fixtures::tar_archive(sized);
    auto l = list(put(f, std::string_view(f).ends_with(".gz") ? fixtures::gzip_of(tar) : tar));
    ASSERT_TRUE(l.ok()) << l.error();
    EXPECT_EQ(ArchiveTest::rows(*l), (std::vector<std::string>{"d/:255:d", "d/f.txt:3", "e/:0:d"}));
    auto [rc, gnu] = sh("tar -tvf " + quote(at(f)));
    EXPECT_EQ(rc, 0) << gnu;
    EXPECT_NE(gnu.find(" 255 "), std::string::npos) << gnu;
  }

  // A pax record opens with its own length: two digits, a space, ten characters of path=a.txt and
  // the newline make 14.
  const std::string pax = "14 path=a.txt\n";
  std::vector<fixtures::TarItem> empty_pax, long_names, pax_chain;
  // Without data, each of these is a lone 512-byte header that sets no attribute.
  for (int i = 0; i < 100; ++i) empty_pax.push_back({"PaxHeader", 'x'});
  // The explicit length 6 keeps the closing NUL, which the plain literal constructor would drop.
  for (int i = 0; i < 40; ++i) long_names.push_back({"././@LongLink", 'L', std::string("b.txt\0", 6)});
  for (int i = 0; i < 40; ++i) pax_chain.push_back({"PaxHeader", 'x', pax});
  // Every chain ends in an ordinary file, so there is a real entry behind the special headers and
  // an empty listing would be wrong too.
  for (auto* chain : {&empty_pax, &long_names, &pax_chain}) chain->push_back({"a.txt", '0', "abc"});
  const std::string too_many = "Too many special headers";
  const std::string malformed = "Damaged tar archive (Ignoring malformed pax extended attribute)";
  struct Case {
    const char* file;
    std::string archive;
    std::string error;
  } cases[] = {
      {"empty-pax.tar", fixtures::tar_archive(empty_pax), too_many},
      {"empty-pax.tar.gz", fixtures::gzip_of(fixtures::tar_archive(empty_pax)), too_many},
      {"long-names.tar", fixtures::tar_archive(long_names), too_many},
      {"long-names.tar.gz", fixtures::gzip_of(fixtures::tar_archive(long_names)), too_many},
      {"pax-chain.tar", fixtures::tar_archive(pax_chain), malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path p = put(c.file, c.archive);
    auto l = list(p);
    // The message is evaluated only when the assertion fails, that is when l holds a listing, so
    // dereferencing it here is valid.
    ASSERT_FALSE(l.ok()) << l->dump();
    EXPECT_EQ(l.error(), c.error);
    auto x = extract(p, at(std::string("x-") + c.file));
    ASSERT_FALSE(x.ok());
    EXPECT_EQ(x.error(), c.error);
  }
}

// Each file's length, bytes, mode and time as stored, whatever its data ends
// with: a hole, a piece, nothing, or many blocks of the gzip stream.
TEST_F(ArchiveTest, TarGzFilesComeOutWhole) {
  std::string big(300000, '\0');
  // The pattern is 13 bytes long, which does not divide a 512-byte block, so a lost, repeated or
  // shifted block changes the content. At 300000 bytes the last block is filled to 480 and padded,
  // and the padding must not reach the file.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>("tar.gz bytes\n"[i % 13]);
  // The expected file is 1 MiB of zeros with "head" in front, while the archive stores just those
  // 4 bytes and the map (0, 4). Everything after them is a hole, so the length must come from the
  // declared size.
  std::string hole(1 << 20, '\0');
  hole.replace(0, 4, "head");
  // The reverse case: the 4 stored bytes belong at offset 1048572, and the hole before them has to
  // read as zeros.
  std::string piece(1 << 20, '\0');
  piece.replace(piece.size() - 4, 4, "tail");
  struct Case {
    fixtures::TarItem item;
    std::string want;
  } cases[] = {
      {{"empty.txt", '0', "", "", 0600, 1500000000}, ""},
      {{"big.txt", '0', big, "", 0640, 1500000001}, big},
      {{"hole.bin", 'S', "head", "", 0604, 1500000002, 1 << 20, {{0, 4}}}, hole},
      {{"piece.bin", 'S', "tail", "", 0755, 1500000003, 1 << 20, {{(1 << 20) - 4, 4}}}, piece},
  };
  // All four go into one archive, so miscounting the data of one entry also spoils the entries
  // after it.
  std::vector<fixtures::TarItem> items;
  for (const auto& c : cases) items.push_back(c.item);
  auto ex = extract(put("t.tar.gz", fixtures::gzip_of(fixtures::tar_archive(items))), at("o"));
  ASSERT_TRUE(ex.ok()) << ex.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.name);
    struct stat st;
    ASSERT_EQ(::stat(at("o/" + c.item.name).c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), c.want.size());
    EXPECT_TRUE(read_file(at("o/" + c.item.name)) == c.want);
    EXPECT_EQ(st.st_mode & 07777, c.item.mode);
    EXPECT_EQ(st.st_mtime, c.item.mtime);
  }
}

// A tar.gz read as gzip reads it: members one after the other, what follows
// the last ignored, every member's CRC-32 and length checked (a damaged byte
// used to come out as data), an empty file an empty archive.
TEST_F(ArchiveTest, TarGzMembersTrailersAndDamage) {
  const std::string first = "first\n" + std::string(70000, 'x'), second = random_content(50000);
  const std::string tar = fixtures::tar_archive({{"a.txt", '0', first}, {"b.bin", '0', second}});
  const std::string whole = fixtures::gzip_of(tar);
  // A gzip member ends in 8 bytes, the CRC-32 and then the length, both little-endian. Counting 8
  // from the end hits the first CRC byte and 4 the first length byte, so the compressed data stays
  // intact and only the trailer disagrees.
  auto flipped = [&](std::size_t from_end) {
    std::string s = whole;
    s[s.size() - from_end] = static_cast<char>(s[s.size() - from_end] ^ 1);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // empty: extracts both files
  } cases[] = {
      {"one member", whole, ""},
      {"two members", fixtures::gzip_of(tar.substr(0, 1000)) + fixtures::gzip_of(tar.substr(1000)), ""},
      {"bytes after the member", whole + "not gzip", ""},
      {"an empty file", "", ""},
      {"cut short", whole.substr(0, whole.size() - 30), "truncated gzip input"},
      {"a wrong CRC-32", flipped(8), "gzip CRC-32 mismatch"},
      {"a wrong length", flipped(4), "gzip CRC-32 mismatch"},
      {"not gzip", tar, "invalid gzip header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dest = at("gz-out");
    auto r = extract(put("m.tar.gz", c.bytes), dest);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      // The empty input succeeds as well but yields no files to read back.
      if (!c.bytes.empty()) {
        EXPECT_EQ(read_file(dest / "a.txt"), first);
        EXPECT_TRUE(read_file(dest / "b.bin") == second);
      }
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      // b.bin is the last entry, and a wrong trailer shows only after all of its data has been
      // decoded, so the file must be withheld or removed even then.
      EXPECT_FALSE(fs::exists(dest / "b.bin")) << "no partial file is left";
      auto l = list(at("m.tar.gz"));
      ASSERT_FALSE(l.ok());
      EXPECT_NE(l.error().find(c.error), std::string::npos) << l.error();
    }
    // The cases share one destination; a b.bin from an earlier success would break the check that
    // a failed run leaves none.
    fs::remove_all(dest);
  }
}

TEST_F(ArchiveTest, SevenZipExtractsOnly) {
  const std::string text = text_content();
  put("src/dir/t.txt", text);
  put("src/empty/.keep", "");
  ASSERT_EQ(sh("cd " + quote(at("src")) + " && 7zz a ../a.7z dir empty").first, 0);
  auto ex = extract(at("a.7z"), at("o"));
  ASSERT_TRUE(ex.ok()) << ex.error();
  // As with tar, the answer is 0 although files were written.
  EXPECT_EQ(*ex, Json(0));
  EXPECT_TRUE(read_file(at("o/dir/t.txt")) == text);
  EXPECT_TRUE(fs::is_directory(at("o/empty")));
  // The -mhe=on switch encrypts the header too, so even the entry names need the password, and
  // extract passes none.
  ASSERT_EQ(sh("cd " + quote(at("src")) + " && 7zz a -psecret -mhe=on ../enc.7z dir").first, 0);
  EXPECT_FALSE(extract(at("enc.7z"), at("o2")).ok());
  auto missing = extract(at("none.7z"), at("o3"));
  // Here the path precedes the system error, unlike the message for a missing ZIP.
  EXPECT_EQ(missing.error(), at("none.7z").string() + ": No such file or directory (os error 2)");
}

TEST_F(ArchiveTest, RarListsAndExtractsFilesOnly) {
  // docs/sub has no entry of its own, so extraction must create it for b.txt. The folder named
  // empty is the parent of no file.
  std::vector<fixtures::RarItem> items = {
      {"docs", "", true}, {"docs/a.txt", "alpha"}, {"docs/sub/b.txt", "beta!"}, {"empty", "", true}, {"top.txt", "top"},
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"four.rar", fixtures::rar4(items)}, {"five.rar", fixtures::rar5(items)}};
  for (auto& c : cases) {
    put(c.name, c.bytes);
    auto l = list(at(c.name));
    ASSERT_TRUE(l.ok()) << c.name << ": " << l.error();
    EXPECT_EQ(ArchiveTest::rows(*l),
              (std::vector<std::string>{"docs:0:d", "docs/a.txt:5", "docs/sub/b.txt:5", "empty:0:d", "top.txt:3"}))
        << c.name;
    fs::path out = at(std::string("o-") + c.name);
    auto ex = extract(at(c.name), out);
    ASSERT_TRUE(ex.ok()) << c.name << ": " << ex.error();
    // Three files count; the two folder entries do not.
    EXPECT_EQ(*ex, Json(3)) << c.name;
    EXPECT_EQ(read_file(out / "docs/sub/b.txt"), "beta!");
    EXPECT_FALSE(fs::exists(out / "empty")) << c.name;  // folders come only as parents of files
  }
}

TEST_F(ArchiveTest, RarFailuresInTheirTexts) {
  // The builder only sets the encrypted flag and leaves the data and header readable. That is why
  // the listing succeeds and the extraction asks for a password.
  put("enc.rar", fixtures::rar4({{"a.txt", "alpha", false, true}}));
  // The flag alters the CRC of the file header but not of the archive header, so the file is
  // recognised as RAR and fails at its first entry.
  put("head.rar", fixtures::rar4({{"a.txt", "alpha"}}, true));
  put("not.rar", "this is no archive at all, just some text");
  struct Case {
    const char* file;
    bool list_ok;
    const char* error;  // of the extraction (and of the listing unless list_ok)
  } cases[] = {
      {"enc.rar", true, "Password for encrypted archive not specified"},
      {"head.rar", false, "File header damaged"},
      {"not.rar", false, "Not a RAR archive"},
      {"missing.rar", false, "Could not open archive"},
  };
  for (auto& c : cases) {
    auto l = list(at(c.file));
    EXPECT_EQ(l.ok(), c.list_ok) << c.file;
    if (!l.ok()) {
      EXPECT_EQ(l.error(), c.error) << c.file;
    }
    auto ex = extract(at(c.file), at("o"));
    ASSERT_FALSE(ex.ok()) << c.file;
    EXPECT_EQ(ex.error(), c.error) << c.file;
  }
}

}  // namespace

// Many entries of every kind in one archive: small files decoded side by side,
// files too large for that, folders, links, the same path twice (the later
// entry wins) and modes, each in its place.
TEST_F(ArchiveTest, ZipOfManyEntriesOfEveryKindComesOutWhole) {
  const std::string big = random_content((5u << 20) + 3);  // past what is decoded ahead
  // Each file differs in both number and length: file 0 is "0" alone and file 119 has 37012 bytes.
  // Content written to the wrong path therefore cannot pass.
  auto content = [](int i) { return std::to_string(i) + std::string(static_cast<std::size_t>(i) * 311, 'k'); };
  // ZIP method 8 holds a raw deflate stream, hence -15, without a zlib or gzip wrapper. The CRC
  // and size are those of the data before compression.
  auto deflate_item = [](std::string name, const std::string& data, std::uint32_t mode = 0100644) {
    return fixtures::ZipItem{
        std::move(name), fixtures::deflated(data, -15), 8, fixtures::crc32_of(data), data.size(), 0, mode};
  };
  std::vector<fixtures::ZipItem> items{{"top/", "", 0, 0, 0, 0, 040755}};
  for (int i = 0; i < 120; ++i) {
    // File 7 becomes top/s2/f7.txt. Only top/ has a folder entry, so s0 to s4 must be created as
    // parents.
    const std::string name = "top/s" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".txt";
    items.push_back(deflate_item(name, content(i), i % 10 == 0 ? 0100600 : 0100644));
    // The large files sit between small ones, so the switch between the two ways of decoding
    // happens in mid-archive, twice.
    if (i == 30 || i == 90) items.push_back(deflate_item("top/big" + std::to_string(i) + ".bin", big));
    if (i == 50)
      items.push_back(fixtures::ZipItem{"top/link", "s1/f1.txt", 0, fixtures::crc32_of("s1/f1.txt"), 9, 0, 0120777});
    // File 0 was added at the start with mode 0600 and content "0"; this entry repeats its path 60
    // rounds later.
    if (i == 60) items.push_back(deflate_item("top/s0/f0.txt", "again"));
  }
  put("many.zip", fixtures::zip_archive(items));
  auto r = extract(at("many.zip"), at("o"));
  ASSERT_TRUE(r.ok()) << r.error();
  // The count is of entries, not of distinct paths: 1 folder, 120 small files, 2 large ones, the
  // link and the repeat make 125.
  EXPECT_EQ(*r, Json(items.size()));
  // File 0 is left out because the repeated entry replaced its content; it is checked after the
  // loop.
  for (int i = 1; i < 120; ++i) {
    const fs::path f = at("o/top/s" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".txt");
    ASSERT_EQ(read_file(f), content(i)) << i;
    EXPECT_EQ(static_cast<unsigned>(fs::status(f).permissions()), i % 10 == 0 ? 0600u : 0644u) << i;
  }
  EXPECT_EQ(read_file(at("o/top/s0/f0.txt")), "again");
  EXPECT_TRUE(read_file(at("o/top/big30.bin")) == big);
  EXPECT_TRUE(read_file(at("o/top/big90.bin")) == big);
  // This reads the link's own text, so it fails if a regular file holding those 9 bytes was
  // written instead.
  EXPECT_EQ(fs::read_symlink(at("o/top/link")), "s1/f1.txt");
}
