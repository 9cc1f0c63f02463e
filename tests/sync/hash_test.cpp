// hash_file and read_block against sha256sum, at the block boundaries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "core/sha256.h"
#include "fifo_guard.h"
#include "support/process.h"
#include "support/sanitizer.h"
#include "sync/block_io.h"
#include "sync/sync.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1u << 20;

std::string first_word_of(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out.substr(0, out.find(' '));
}

void write_random(const fs::path& p, std::uint64_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

TEST(HashFile, MatchesSha256sumAtEveryBoundary) {
  testing_support::TempDir t;
  // Large files are read apart from their digests: 16 MiB and up.
  const std::uint64_t sizes[] = {0, 1, 4 * MiB - 1, 4 * MiB, 4 * MiB + 1, 8 * MiB, 8 * MiB + 3, 16 * MiB, 17 * MiB + 5};
  for (auto size : sizes) {
    fs::path f = t / ("f" + std::to_string(size));
    write_random(f, size, static_cast<unsigned>(size));
    auto h = devsync::hash_file(f);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->hash, first_word_of("sha256sum '" + f.string() + "'")) << size;
    EXPECT_EQ(h->size, size);
    std::uint64_t blocks = (size + 4 * MiB - 1) / (4 * MiB);
    ASSERT_EQ(h->blocks.size(), blocks) << size;
    for (std::uint64_t n = 0; n < blocks; ++n) {
      std::string slice = first_word_of("tail -c +" + std::to_string(n * 4 * MiB + 1) + " '" + f.string() +
                                        "' | head -c 4194304 | sha256sum");
      EXPECT_EQ(h->blocks[n], slice) << size << " block " << n;
      auto b = devsync::read_block(f, n);
      ASSERT_TRUE(b);
      EXPECT_EQ(core::sha256_hex(*b), slice);
      EXPECT_EQ(b->size(), std::min<std::uint64_t>(4 * MiB, size - n * 4 * MiB));
    }
    if (blocks == 1) {
      EXPECT_EQ(h->blocks[0], h->hash);
    }
    auto past = devsync::read_block(f, blocks);
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->empty());
  }
  auto empty = devsync::hash_file(t / "f0");
  EXPECT_EQ(empty->hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Each block is told in order with the very bytes its digest was taken of,
// on both the plain and the piped read: they are uploaded as they are. Those
// before `bare` are told without bytes, the digests staying the same.
TEST(HashFile, TellsEachBlockWithTheBytesItDigested) {
  testing_support::TempDir t;
  const std::uint64_t sizes[] = {1, 4 * MiB, 8 * MiB + 3, 16 * MiB, 17 * MiB + 5};
  for (auto size : sizes) {
    fs::path f = t / ("f" + std::to_string(size));
    write_random(f, size, static_cast<unsigned>(size) + 7);
    std::ifstream in(f, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), {});
    const auto want = devsync::hash_file(f);
    ASSERT_TRUE(want);
    for (std::size_t bare : {0, 2}) {
      std::vector<std::string> told;
      std::string joined;
      auto h = devsync::hash_file_blocks(
          devsync::Listed{f.parent_path(), f, 0},
          [&](std::size_t i, const std::string& digest, std::string bytes) {
            EXPECT_EQ(i, told.size()) << size;
            if (i < bare)
              EXPECT_TRUE(bytes.empty()) << size << " block " << i;
            else
              EXPECT_EQ(core::sha256_hex(bytes), digest) << size << " block " << i;
            told.push_back(digest);
            joined += bytes;
          },
          bare);
      ASSERT_TRUE(h) << h.error();
      EXPECT_EQ(told, h->blocks) << size;
      EXPECT_EQ(h->hash, want->hash) << size;
      const std::size_t skipped = std::min<std::uint64_t>(size, bare * devsync::kBlockSize);
      EXPECT_TRUE(joined == whole.substr(skipped)) << size << " bare " << bare;
    }
  }
}

TEST(HashFile, ErrorsNameTheFile) {
  auto h = devsync::hash_file("/nonexistent/x");
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().find("/nonexistent/x"), std::string::npos);
  testing_support::TempDir t;
  EXPECT_FALSE(devsync::hash_file(t.path()));  // a folder cannot be read
}

// Bytes streamed through the sink in uneven pieces land in the file whole, and
// both digests equal hash_file's, with and without the digest threads.
TEST(HashSink, WritesAndDigestsLikeHashFile) {
  testing_support::TempDir t;
  for (std::uint64_t size : {std::uint64_t{0}, 1 * MiB, 4 * MiB + 1, 9 * MiB + 7}) {
    fs::path src = t / ("src" + std::to_string(size));
    write_random(src, size, static_cast<unsigned>(size) + 7);
    std::ifstream in(src, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    auto want = devsync::hash_file(src);
    ASSERT_TRUE(want);
    for (bool parallel : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (parallel ? " parallel" : " inline"));
      fs::path out = t / ("out" + std::to_string(size) + (parallel ? "p" : "i"));
      int fd = ::open(out.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      devsync::HashSink sink(fd, parallel);
      std::size_t at = 0, piece = 7777;
      while (at < data.size()) {
        std::size_t n = std::min(piece, data.size() - at);
        ASSERT_TRUE(sink.write(data.data() + at, n));
        at += n;
        piece = piece == 7777 ? 3 * MiB + 1 : 7777;
      }
      auto got = sink.finish();
      ::close(fd);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->hash, want->hash);
      EXPECT_EQ(got->blocks, want->blocks);
      EXPECT_EQ(got->size, size);
      std::ifstream back(out, std::ios::binary);
      EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(back)), {}) == data);
    }
  }
}

TEST(HashSink, AFailedWriteIsReported) {
  testing_support::TempDir t;
  std::ofstream(t / "ro") << "x";
  int fd = ::open((t / "ro").c_str(), O_RDONLY);  // writes fail with EBADF
  ASSERT_GE(fd, 0);
  std::string chunk(2 * MiB, 'a');
  devsync::HashSink sink(fd, true);
  bool failed = false;
  for (int i = 0; i < 8 && !failed; ++i) failed = !sink.write(chunk.data(), chunk.size());
  EXPECT_TRUE(failed || !sink.finish());
  ::close(fd);
}

std::uint64_t status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key)));
  return 0;
}

// One 4 MiB buffer whatever the size: the peak resident size grows by about
// one block while a (sparse) file past 4 GiB is hashed. Past 4 GiB, so a size
// or offset kept in 32 bits shows; a last block that is not whole. Every byte
// read is hashed twice, so a bigger file costs time and tells no more.
TEST(HashFile, PastFourGibibytesInOneBlockOfMemory) {
  constexpr std::uint64_t size = 4096 * MiB + MiB + 1;
  testing_support::TempDir t;
  fs::path f = t / "big";
  int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
  std::uint64_t before = status_kb("VmRSS:");
  auto h = devsync::hash_file(f);
  std::uint64_t peak = status_kb("VmHWM:");
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->blocks.size(), 1025u);
  EXPECT_EQ(h->size, size);
  // Signed: other threads of the test binary may have given memory back meanwhile.
  const auto grew = static_cast<std::int64_t>(peak) - static_cast<std::int64_t>(before);
  if (!testing_support::kSanitized) {
    EXPECT_LT(grew, 12 * 1024) << "peak grew by " << grew << " KiB";
  }
}

// The scan reads what it listed: a file swapped for a link (to a file outside
// the tree), for a FIFO, or for another file after the walk is not read, and
// nothing waits on the FIFO; a folder on the way swapped for a link is not
// followed.
TEST(HashFile, ListedFileSwappedAfterTheWalkIsNotRead) {
  testing_support::TempDir t;
  const fs::path root = t / "root", outside = t / "secret.txt";
  fs::create_directories(root / "sub");
  std::ofstream(outside) << "not to be uploaded";
  auto listed = [&](const fs::path& p) {
    std::ofstream(p) << "listed content";
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return devsync::Listed{root, p, static_cast<std::uint64_t>(st.st_ino)};
  };
  struct Swap {
    const char* name;
    std::function<void(const fs::path&)> swap;
  };
  const Swap swaps[] = {
      {"link to a file outside",
       [&](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink(outside, p);
       }},
      {"fifo",
       [&](const fs::path& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       }},
      {"another file",
       [&](const fs::path& p) {
         // Made while the listed one still exists: another inode.
         std::ofstream(p.string() + ".new") << "another file";
         fs::rename(p.string() + ".new", p);
       }},
      {"folder for a link",
       [&](const fs::path& p) {
         fs::rename(p.parent_path(), t / "moved");
         fs::create_symlink(t / "moved", p.parent_path());
       }},
  };
  for (const auto& s : swaps) {
    SCOPED_TRACE(s.name);
    fs::remove_all(root / "sub");
    fs::remove_all(t / "moved");
    fs::create_directories(root / "sub");
    const fs::path p = root / "sub/f.txt";
    devsync::Listed f = listed(p);
    auto as_listed = devsync::hash_file_blocks(f, {});
    ASSERT_TRUE(as_listed) << as_listed.error();
    EXPECT_EQ(as_listed->hash, core::sha256_hex("listed content"));
    s.swap(p);
    core::Result<devsync::FileHash> h = core::fail("");
    core::Result<std::string> block = core::fail("");
    EXPECT_TRUE(fifo_guard::returns_at_once(p, [&] { h = devsync::hash_file_blocks(f, {}); }));
    EXPECT_TRUE(fifo_guard::returns_at_once(p, [&] { block = devsync::read_block(f, 0); }));
    EXPECT_FALSE(h) << h->hash;
    EXPECT_FALSE(block) << *block;
  }
}

}  // namespace
