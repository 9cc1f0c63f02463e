// Archives the standard tools write as they do by default or in everyday
// use (tar -r, tar --delete, zip in a UTF-8 locale, 7zz on programs and with
// its other methods), each extracted here and by the tool's own extractor:
// the two trees must agree, and so must success. Where the installed
// libraries cannot decode a method, the answer names the method.
#include <map>

#include "archive/harness.h"

namespace {

using fixtures::ArchiveTest;
using fixtures::quote;
using fixtures::read_file;
using fixtures::sh;
namespace fs = std::filesystem;

// Every path below `root`: folders, links with their targets, files with the CRC-32 of their content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink())
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      out[rel] = "folder";
    else
      out[rel] = std::to_string(fixtures::crc32_of(read_file(e.path())));
  }
  return out;
}

struct Case {
  const char* what;
  const char* archive;  // made in src/ by `make`, extracted by `answer` into the current folder
  std::string make;
  std::string answer;
  std::string error = "";  // when the tool succeeds and the answer here names what is not supported
};

class ToolsOracleTest : public ArchiveTest {
 protected:
  // Runs every case; answers how many agree with the tool.
  int agreeing(const std::vector<Case>& cases) {
    int agree = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      fs::path work = at(std::string("w-") + c.archive);
      fs::create_directories(work / "src");
      auto [mrc, mlog] = sh("cd " + quote(work / "src") + " && " + c.make);
      EXPECT_EQ(mrc, 0) << mlog;
      fs::path archive = work / c.archive;
      fs::create_directories(work / "tool");
      auto [trc, tlog] = sh("cd " + quote(work / "tool") + " && " + c.answer + " " + quote(archive));
      auto ours = extract(archive, work / "ours");
      if (!c.error.empty()) {
        EXPECT_EQ(trc, 0) << tlog;
        EXPECT_EQ(ours.ok() ? "" : ours.error(), c.error);
        continue;
      }
      EXPECT_EQ(ours.ok(), trc == 0) << tlog << (ours.ok() ? "" : ours.error());
      const bool same = tree(work / "ours") == tree(work / "tool");
      EXPECT_TRUE(same) << "the trees differ";
      agree += same && ours.ok() == (trc == 0);
    }
    return agree;
  }
};

// tar goes on past what it cannot write and fails at the end; so does this
// extraction, naming what it skipped.
TEST_F(ToolsOracleTest, TarAgreesWithGnuTar) {
  const std::string tar = "tar xf";
  std::vector<Case> cases = {
      {"a file, then a folder of its name appended with -r", "r.tar",
       "echo file > x && tar cf ../r.tar x && rm x && mkdir x && echo in > x/in && tar rf ../r.tar x", tar},
      {"a hard link whose target was deleted from the archive", "h.tar",
       "echo f > f && ln f g && echo after > z && tar cf ../h.tar f g z && tar --delete -f ../h.tar f", tar},
      {"a damaged header between two sound entries", "c.tar",
       "echo 1 > a && echo 2 > b && echo 3 > c && tar cf ../c.tar a b c && "
       "printf 'Z' | dd of=../c.tar bs=1 seek=1029 conv=notrunc status=none",
       tar},
      {"a folder, then a file of its name", "f.tar",
       "mkdir y && echo in > y/in && tar cf ../f.tar y && rm -r y && echo file > y && tar rf ../f.tar y && "
       "echo last > z && tar rf ../f.tar z",
       tar},
  };
  EXPECT_EQ(agreeing(cases), static_cast<int>(cases.size()));

  // What was skipped is told, each entry once.
  auto h = extract(at("w-h.tar/h.tar"), at("again-h"));
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error(), "failed to unpack `g` into `" + fs::canonical(at("again-h")).string() +
                           "`: No such file or directory (os error 2)");
  auto c = extract(at("w-c.tar/c.tar"), at("again-c"));
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "Damaged tar archive");
}

TEST_F(ToolsOracleTest, ZipToolNamesAgreeWithUnzip) {
  std::vector<Case> cases = {
      {"UTF-8 names without the flag", "u.zip",
       "mkdir çay && echo a > şğı.txt && echo b > çay/ü.txt && LC_ALL=C.UTF-8 zip -qr ../u.zip .",
       "LC_ALL=C.UTF-8 unzip -q"},
  };
  EXPECT_EQ(agreeing(cases), 1);
}

// What libarchive cannot decode here is read by this module's own 7z reader
// where its decoders reach (Deflate64, the ARM64 filter, anti-items); the
// rest is named.
TEST_F(ToolsOracleTest, SevenZipAgreesWith7zz) {
  const std::string x = "7zz x -bd";
  auto unsupported = [](const char* entry, const char* method) {
    return std::string(entry) + ": 7z sıkıştırma yöntemi desteklenmiyor: " + method;
  };
  const std::string text = "seq 1 5000 > t.txt && mkdir sub && echo hi > sub/h.txt && ";
  std::vector<Case> cases = {
      {"a small program with PPMd, behind BCJ", "small.7z", "cp /bin/ls ls && 7zz a -bd -m0=PPMd ../small.7z ls", x},
      {"text with Deflate", "deflate.7z", text + "7zz a -bd -m0=Deflate ../deflate.7z .", x},
      {"text with Deflate64", "d64.7z", text + "7zz a -bd -m0=Deflate64 ../d64.7z .", x},
      {"text behind the ARM64 filter", "arm64.7z", text + "7zz a -bd -mf=ARM64 ../arm64.7z .", x},
      {"a program behind the ARM64 filter, not solid", "arm64p.7z",
       "cp /bin/ls ls && " + text + "7zz a -bd -ms=off -mf=ARM64 ../arm64p.7z .", x},
      {"an update archive whose anti-item deletes a file", "diff.7z",
       "mkdir d && echo one > d/a.txt && echo two > d/b.txt && 7zz a -bd ../base.7z d && rm d/b.txt && "
       "7zz u -bd ../base.7z -u- '-up0q3r2x2y2z0w2!../diff.7z' d",
       x},
      {"a program of 1.2 MB with PPMd, behind BCJ", "bash.7z",
       "cp /bin/bash bash && 7zz a -bd -m0=PPMd ../bash.7z bash", x, unsupported("bash", "PPMd + BCJ")},
      {"a program with Deflate64, behind BCJ", "d64p.7z", "cp /bin/ls ls && 7zz a -bd -m0=Deflate64 ../d64p.7z ls", x,
       unsupported("ls", "Deflate64 + BCJ")},
  };
  EXPECT_EQ(agreeing(cases), 6);
}

}  // namespace
