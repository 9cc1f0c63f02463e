// Creating ZIP and tar.gz archives, checked with the standard tools.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>
#include <sstream>

#include "archive/harness.h"

namespace {

using core::Json;
using fixtures::ArchiveTest;
using fixtures::quote;
using fixtures::read_file;
using fixtures::sh;
namespace fs = std::filesystem;

class CreateTest : public ArchiveTest {
 protected:
  CreateTest() {
    put("a/Docs/x.txt", "x content");
    put("a/Docs/sub/y.txt", std::string(100000, 'y'));
    put("b/z.txt", "zed");
  }
  std::vector<std::string> names(const fs::path& archive) {
    auto l = list(archive);
    EXPECT_TRUE(l.ok()) << l.error();
    std::vector<std::string> out;
    if (l.ok())
      for (auto& e : *l) out.push_back(e["name"]);
    return out;
  }
  // g/n0 … g/n{levels}: each level's folder links twice (a, b) to the next, the last holds leaf.txt.
  void link_graph(int levels) {
    for (int i = 0; i < levels; ++i) {
      fs::create_directories(at("g/n" + std::to_string(i)));
      for (const char* link : {"a", "b"})
        fs::create_directory_symlink("../n" + std::to_string(i + 1), at("g/n" + std::to_string(i) + "/" + link));
    }
    put("g/n" + std::to_string(levels) + "/leaf.txt", "leaf");
  }
  static std::ptrdiff_t pos(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) - v.begin();
  }
};

TEST_F(CreateTest, ZipEntriesFoldersFirstAndToolsAgree) {
  fs::path zip = at("out.zip");
  auto r = create("zip", zip, {at("a/Docs"), at("b/z.txt")});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  auto n = names(zip);
  EXPECT_EQ(std::set<std::string>(n.begin(), n.end()),
            (std::set<std::string>{"Docs/", "Docs/x.txt", "Docs/sub/", "Docs/sub/y.txt", "z.txt"}));
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n.front(), "Docs/");
  EXPECT_EQ(n.back(), "z.txt");
  EXPECT_LT(pos(n, "Docs/sub/"), pos(n, "Docs/sub/y.txt"));

  auto [ut, ulog] = sh("unzip -t " + quote(zip));
  EXPECT_EQ(ut, 0) << ulog;
  auto [st, slog] = sh("7zz t " + quote(zip));
  EXPECT_EQ(st, 0) << slog;
  auto [zt, info] = sh("zipinfo " + quote(zip));
  ASSERT_EQ(zt, 0) << info;
  // Folders stored with 040755, files deflated with 0100644.
  auto line_of = [&info = info](const std::string& name) {
    std::istringstream in(info);
    for (std::string l; std::getline(in, l);)
      if (l.ends_with(" " + name)) return l;
    return std::string();
  };
  for (const char* d : {"Docs/", "Docs/sub/"}) {
    EXPECT_TRUE(line_of(d).starts_with("drwxr-xr-x")) << info;
    EXPECT_NE(line_of(d).find(" stor "), std::string::npos) << info;
  }
  for (const char* f : {"Docs/x.txt", "Docs/sub/y.txt", "z.txt"}) {
    EXPECT_TRUE(line_of(f).starts_with("-rw-r--r--")) << info;
    EXPECT_NE(line_of(f).find(" defN "), std::string::npos) << info;
  }

  auto ex = extract(zip, at("round"));
  ASSERT_TRUE(ex.ok()) << ex.error();
  EXPECT_EQ(read_file(at("round/Docs/sub/y.txt")), std::string(100000, 'y'));
  EXPECT_EQ(read_file(at("round/z.txt")), "zed");
}

// The DOS time fields hold UTC and carry no zone; the extended timestamp
// beside them is what the standard readers take, so a reader nine hours east
// of UTC still sets the time the archive was made.
TEST_F(CreateTest, ZipTimesReadTheSameInAnyZone) {
  fs::path zip = at("t.zip");
  const std::time_t made = std::time(nullptr);
  ASSERT_TRUE(create("zip", zip, {at("b/z.txt")}).ok());
  struct Reader {
    const char* name;
    std::string command;  // run in the output folder
  } readers[] = {
      {"unzip", "unzip -q " + quote(zip)},
      {"7zz", "7zz x -bd " + quote(zip)},
      {"bsdtar", "bsdtar -xf " + quote(zip)},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    fs::path out = at(std::string("t-") + r.name);
    fs::create_directories(out);
    auto [rc, log] = sh("cd " + quote(out) + " && TZ=XXX-9 " + r.command);
    ASSERT_EQ(rc, 0) << log;
    struct stat st {};
    ASSERT_EQ(::stat((out / "z.txt").c_str(), &st), 0);
    EXPECT_LE(std::abs(static_cast<double>(st.st_mtime - made)), 5.0) << "off by " << st.st_mtime - made << " s";
  }
}

TEST_F(CreateTest, ZipRefusalsKeepWhatWasWritten) {
  put("c/z.txt", "other zed");
  fs::path dup = at("dup.zip");
  auto r = create("zip", dup, {at("b/z.txt"), at("c/z.txt")});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid Zip archive: Duplicate filename");
  EXPECT_EQ(sh("unzip -t " + quote(dup)).first, 0);
  EXPECT_EQ(names(dup), std::vector<std::string>{"z.txt"});

  auto missing = create("zip", at("m.zip"), {at("b/z.txt"), at("nope")});
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  for (std::string format : {"ZIP", "tgz", "tar", "", "rar"}) {
    fs::path out = at("refused." + (format.empty() ? std::string("x") : format));
    auto f = create(format, out, {at("b/z.txt")});
    ASSERT_FALSE(f.ok()) << format;
    EXPECT_EQ(f.error(), "Oluşturma için desteklenmeyen format: " + format);
    EXPECT_FALSE(fs::exists(out)) << format;
  }

  // Over 4 GiB - 1 cannot go into an entry without ZIP64 sizes; the archive stays readable.
  fs::path big = at("big/huge.bin");
  fs::create_directories(big.parent_path());
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4294967296LL), 0);
    ::close(fd);
  }
  fs::path large = at("large.zip");
  auto l = create("zip", large, {at("b/z.txt"), big});
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error(), "Large file option has not been set");
  EXPECT_EQ(sh("unzip -t " + quote(large)).first, 0);
}

TEST_F(CreateTest, BackslashesBecomeSlashesInZipNames) {
  put("w/we\\ird/f.txt", "f");
  fs::path zip = at("bs.zip");
  auto r = create("zip", zip, {at("w/we\\ird")});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(names(zip), (std::vector<std::string>{"we/ird/", "we/ird/f.txt"}));
}

TEST_F(CreateTest, TarGzHeaderOrderAndTools) {
  std::string long_name(120, 'n');
  put("a/Docs/" + long_name + ".txt", "long");
  fs::create_symlink(at("b/z.txt"), at("a/Docs/link.txt"));
  put("c/z.txt", "other zed");
  fs::path tgz = at("out.tar.gz");
  auto r = create("tar.gz", tgz, {at("a/Docs"), at("b/z.txt"), at("c/z.txt")});
  ASSERT_TRUE(r.ok()) << r.error();

  std::string bytes = read_file(tgz);
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  auto [gt, glog] = sh("gzip -t " + quote(tgz));
  EXPECT_EQ(gt, 0) << glog;
  auto [bt, listing] = sh("bsdtar -tf " + quote(tgz));
  ASSERT_EQ(bt, 0) << listing;

  // Folder first, then its descendants; two items of the same name give two entries.
  auto n = names(tgz);
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n.front(), "Docs");
  EXPECT_EQ(std::count(n.begin(), n.end(), "z.txt"), 2);
  EXPECT_NE(pos(n, "Docs/" + long_name + ".txt"), static_cast<std::ptrdiff_t>(n.size()));
  EXPECT_LT(pos(n, "Docs/sub"), pos(n, "Docs/sub/y.txt"));
  // Children in the reverse of the order the file system lists them.
  std::vector<std::string> fs_order;
  for (auto& e : fs::directory_iterator(at("a/Docs"))) fs_order.push_back("Docs/" + e.path().filename().string());
  std::vector<std::string> top;
  for (auto& name : n)
    if (name.starts_with("Docs/") && name.find('/', 5) == std::string::npos) top.push_back(name);
  std::reverse(fs_order.begin(), fs_order.end());
  EXPECT_EQ(top, fs_order);

  auto [xt, xlog] = sh("mkdir -p " + quote(at("x")) + " && bsdtar -xf " + quote(tgz) + " -C " + quote(at("x")));
  ASSERT_EQ(xt, 0) << xlog;
  EXPECT_EQ(read_file(at("x/Docs/" + long_name + ".txt")), "long");
  EXPECT_FALSE(fs::is_symlink(at("x/Docs/link.txt")));  // links are followed
  EXPECT_EQ(read_file(at("x/Docs/link.txt")), "zed");
}

TEST_F(CreateTest, CyclesAndTheOutputItselfAreSkipped) {
  fs::create_directory_symlink(at("a/Docs"), at("a/Docs/sub/loop"));  // a link to an ancestor
  for (std::string format : {"zip", "tar.gz"}) {
    fs::path out = at("a/Docs/packed." + format);  // inside the folder being packed
    auto r = create(format, out, {at("a/Docs")});
    ASSERT_TRUE(r.ok()) << format << ": " << r.error();
    auto n = names(out);
    for (auto& name : n) {
      EXPECT_EQ(name.find("packed."), std::string::npos) << format << " packed itself: " << name;
      EXPECT_EQ(name.find("loop/"), std::string::npos) << format << " followed the cycle: " << name;
    }
    EXPECT_NE(pos(n, format == "zip" ? "Docs/sub/y.txt" : "Docs/sub/y.txt"), static_cast<std::ptrdiff_t>(n.size()));
    std::string check = format == "zip" ? "unzip -t " : "gzip -t ";
    EXPECT_EQ(sh(check + quote(out)).first, 0) << format;
    fs::remove(out);
  }
}

// What GNU `tar -h` stores for the same folder, names without a trailing "/".
std::multiset<std::string> tar_h_names(const fs::path& parent, const std::string& item) {
  auto [rc, out] = sh("tar -chf - -C " + quote(parent) + " " + quote(item) + " | tar -tf -");
  EXPECT_EQ(rc, 0) << out;
  std::multiset<std::string> names;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    while (l.size() > 1 && l.back() == '/') l.pop_back();
    names.insert(l);
  }
  return names;
}

std::multiset<std::string> without_slashes(const std::vector<std::string>& v) {
  std::multiset<std::string> out;
  for (auto s : v) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    out.insert(s);
  }
  return out;
}

// A folder reached by two names is packed under both, as `tar -h` stores it:
// a link beside the folder it names, and links that reach one folder many
// ways (each level links twice to the next: 2^levels paths).
TEST_F(CreateTest, FoldersReachedByManyNamesArePackedUnderEach) {
  put("top/real/f.txt", "f");
  put("top/real/deep/g.txt", "g");
  fs::create_directory_symlink("real", at("top/alias"));
  constexpr int kLevels = 8;
  link_graph(kLevels);
  struct Case {
    fs::path item;
    std::size_t leaves;
  } cases[] = {{at("top"), 0}, {at("g/n0"), std::size_t(1) << kLevels}};
  for (const auto& c : cases) {
    const auto want = tar_h_names(c.item.parent_path(), c.item.filename());
    for (std::string format : {"zip", "tar.gz"}) {
      SCOPED_TRACE(c.item.filename().string() + " as " + format);
      fs::path out = at("many." + format);
      auto r = create(format, out, {c.item});
      ASSERT_TRUE(r.ok()) << r.error();
      auto n = names(out);
      EXPECT_EQ(without_slashes(n), want);
      if (c.leaves) {
        EXPECT_EQ(std::size_t(std::count_if(n.begin(), n.end(), [](auto& name) { return name.ends_with("leaf.txt"); })),
                  c.leaves);
      }
      auto x = extract(out, at("x-" + format));
      ASSERT_TRUE(x.ok()) << x.error();
      if (!c.leaves) {
        EXPECT_EQ(read_file(at("x-" + format + "/top/alias/deep/g.txt")), "g");
      }
      fs::remove_all(at("x-" + format));
      fs::remove(out);
    }
  }
}

// Links that would multiply without end (2^22 paths) end with a clear error,
// the archive as far as it was written still readable.
TEST_F(CreateTest, LinksThatMultiplyWithoutEndAreRefused) {
  link_graph(22);
  for (std::string format : {"zip", "tar.gz"}) {
    fs::path out = at("endless." + format);
    auto r = create(format, out, {at("g/n0")});
    ASSERT_FALSE(r.ok()) << format;
    EXPECT_TRUE(r.error().starts_with("Bağlantılar aynı klasörleri sınırsız tekrarlıyor (100000 girdiden fazla): " +
                                      at("g/n0").string()))
        << format << ": " << r.error();
    std::string check = format == "zip" ? "unzip -tq " : "gzip -t ";
    EXPECT_EQ(sh(check + quote(out)).first, 0) << format;
  }
}

// Only regular files are read: a link to a device gives an entry without content
// (ZIP) or a device entry (tar.gz); ordinary linked files keep their content.
TEST_F(CreateTest, DevicesAndPipesAreNotRead) {
  fs::create_directories(at("s"));
  fs::create_symlink("/dev/zero", at("s/zero"));
  ASSERT_EQ(::mkfifo(at("s/pipe").c_str(), 0644), 0);
  fs::create_symlink(at("b/z.txt"), at("s/linked.txt"));
  for (std::string format : {"zip", "tar.gz"}) {
    fs::path out = at("special." + format);
    auto r = create(format, out, {at("s")});
    ASSERT_TRUE(r.ok()) << format << ": " << r.error();
    auto l = list(out);
    ASSERT_TRUE(l.ok()) << l.error();
    auto rows = ArchiveTest::rows(*l);
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> want{format == "zip" ? "s/:0:d" : "s:0:d", "s/linked.txt:3", "s/pipe:0", "s/zero:0"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rows, want) << format;
    auto x = extract(out, at("x-" + format));
    ASSERT_TRUE(x.ok()) << format << ": " << x.error();
    EXPECT_EQ(read_file(at("x-" + format + "/s/linked.txt")), "zed");
  }
}

}  // namespace
