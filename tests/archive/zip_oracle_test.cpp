// The ZIP reader against Python's zipfile: archives that zipfile writes from a
// fixed seed with every method it has (stored, Deflate, BZIP2, LZMA), folders,
// empty and large entries, UTF-8 names, ZIP64 local headers, comments and
// self-extracting stubs; zipfile's own listing of each is the answer.
#include <zlib.h>

#include <map>
#include <sstream>

#include "archive/harness.h"

namespace {

using fixtures::ArchiveTest;
using fixtures::quote;
using fixtures::read_file;
using fixtures::sh;
namespace fs = std::filesystem;

// Handed to the writer script as argv[2], where it seeds every random choice. The archive a
// failure names, such as g07.zip, can therefore be made again by running the script with the same
// arguments.
constexpr int kSeed = 1217;
// Also the number of distinct archive names the manifest must hold. That works because no archive
// is left without an entry: the script draws at least one name for each, and the first name has
// nothing to clash with.
constexpr int kArchives = 40;

// Writes the archives into argv[1] and prints, per entry: archive, name, size, CRC-32, folder.
constexpr const char* kWriter = R"PY(
import os, random, sys, zipfile
out, rng, count = sys.argv[1], random.Random(int(sys.argv[2])), int(sys.argv[3])
methods = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA]
parts = ['a', 'b', 'çay', 'şeker', 'x y', 'ü.txt', 'veri.bin', 'İ']

def clashes(name, used):
    return any(u == name or u.startswith(name + '/') or name.startswith(u + '/') for u in used)

def content(size):
    if rng.random() < 0.5:
        return rng.randbytes(size)
    line = b'satir %d\n' % rng.randrange(1000)
    return (line * (size // len(line) + 1))[:size]

for k in range(count):
    path = os.path.join(out, 'g%02d.zip' % k)
    with open(path, 'wb') as f:
        if rng.random() < 0.2:
            f.write(b'#!/bin/sh\nexit 0\n' + b'\n' * rng.randrange(1, 3000))
        with zipfile.ZipFile(f, 'w') as z:
            used = set()
            for _ in range(rng.randrange(1, 14)):
                name = '/'.join(rng.choice(parts) for _ in range(rng.randrange(1, 4)))
                if clashes(name, used):
                    continue
                used.add(name)
                if rng.random() < 0.15:
                    z.writestr(zipfile.ZipInfo(name + '/', (2020, 1, 2, 3, 4, 6)), b'')
                    continue
                info = zipfile.ZipInfo(name, (2021, 5, 6, 7, 8, 10))
                info.compress_type = rng.choice(methods)
                info.external_attr = 0o100644 << 16
                size = rng.choice([0, 1, rng.randrange(2, 5000), rng.randrange(5000, 300000)])
                with z.open(info, 'w', force_zip64=rng.random() < 0.2) as w:
                    w.write(content(size))
            if rng.random() < 0.3:
                z.comment = b'yorum'
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            print('%s\t%s\t%d\t%08x\t%d' % (os.path.basename(path), i.filename, i.file_size, i.CRC, i.is_dir()))
)PY";

// What one manifest line says of an entry, without the archive name, which becomes the map key. A
// folder's name keeps its closing slash, as zipfile lists it.
struct Expected {
  std::string name;
  std::uint64_t size;
  std::uint32_t crc;
  bool dir;
};

// zlib's crc32 started from 0 gives the same checksum that ZIP stores for an entry, so the result
// compares directly with zipfile's i.CRC. The whole file is read into memory, and the entries
// written here stay below 300000 bytes.
std::uint32_t crc_of_file(const fs::path& p) {
  std::string data = read_file(p);
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

TEST_F(ArchiveTest, ZipReaderAgreesWithPythonZipfile) {
  fixtures::write_file(at("writer.py"), kWriter);
  fs::create_directories(at("zips"));
  // The script's standard output is the manifest, so nothing else may be printed there. When the
  // script fails, the same string is shown as the reason.
  auto [rc, manifest] = sh("/usr/bin/python3 " + quote(at("writer.py")) + " " + quote(at("zips")) + " " +
                           std::to_string(kSeed) + " " + std::to_string(kArchives));
  ASSERT_EQ(rc, 0) << manifest;
  std::map<std::string, std::vector<Expected>> want;
  std::istringstream in(manifest);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    // Tabs separate the fields because names may hold spaces, as `x y` does. The last field is 0
    // or 1 and so not empty, which matters because getline would give no field for an empty one at
    // the end.
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    ASSERT_EQ(f.size(), 5u) << line;
    // The CRC is printed with %08x and has to be read in base 16, while the size is decimal.
    // Entries are appended in zipfile's listing order, which the comparison below depends on.
    want[f[0]].push_back(
        {f[1], std::stoull(f[2]), static_cast<std::uint32_t>(std::stoul(f[3], nullptr, 16)), f[4] == "1"});
  }
  ASSERT_EQ(want.size(), std::size_t(kArchives));

  for (const auto& [file, entries] : want) {
    SCOPED_TRACE(file);
    fs::path zip = at("zips/" + file);
    auto l = list(zip);
    ASSERT_TRUE(l.ok()) << l.error();
    std::vector<std::string> ours, theirs;
    for (const auto& row : ArchiveTest::rows(*l)) ours.push_back(row);
    // Builds the text form that rows() gives: a file `a/b` of 5 bytes becomes `a/b:5`, and a
    // folder `b/` becomes `b/:0:d`. The vectors are compared whole, so a different order fails as
    // well as a different name or size.
    for (const auto& e : entries) theirs.push_back(e.name + ":" + std::to_string(e.size) + (e.dir ? ":d" : ""));
    EXPECT_EQ(ours, theirs);

    fs::path dest = at("out/" + file);
    auto x = extract(zip, dest);
    ASSERT_TRUE(x.ok()) << x.error();
    // The answer of a successful extraction is the number of entries, with folders counted too.
    EXPECT_EQ(*x, core::Json(entries.size()));
    for (const auto& e : entries) {
      if (e.dir) {
        EXPECT_TRUE(fs::is_directory(dest / e.name)) << e.name;
        continue;
      }
      EXPECT_EQ(fs::file_size(dest / e.name), e.size) << e.name;
      EXPECT_EQ(crc_of_file(dest / e.name), e.crc) << e.name;
    }
  }
}

}  // namespace
