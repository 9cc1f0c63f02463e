// hash_file and read_block against sha256sum, at the block boundaries.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "core/sha256.h"
#include "support/process.h"
#include "sync/sync.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1u << 20;

std::string run(const std::string& cmd) {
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
  const std::uint64_t sizes[] = {0, 1, 4 * MiB - 1, 4 * MiB, 4 * MiB + 1, 8 * MiB, 8 * MiB + 3};
  for (auto size : sizes) {
    fs::path f = t / ("f" + std::to_string(size));
    write_random(f, size, static_cast<unsigned>(size));
    auto h = devsync::hash_file(f);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->hash, run("sha256sum '" + f.string() + "'")) << size;
    EXPECT_EQ(h->size, size);
    std::uint64_t blocks = (size + 4 * MiB - 1) / (4 * MiB);
    ASSERT_EQ(h->blocks.size(), blocks) << size;
    for (std::uint64_t n = 0; n < blocks; ++n) {
      std::string slice = run("tail -c +" + std::to_string(n * 4 * MiB + 1) + " '" + f.string() +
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

TEST(HashFile, ErrorsNameTheFile) {
  auto h = devsync::hash_file("/nonexistent/x");
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().find("/nonexistent/x"), std::string::npos);
  testing_support::TempDir t;
  EXPECT_FALSE(devsync::hash_file(t.path()));  // a folder cannot be read
}

std::uint64_t status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key)));
  return 0;
}

// One 4 MiB buffer whatever the size: the peak resident size grows by about
// one block while a 10 GiB (sparse) file is hashed.
TEST(HashFile, TenGibibytesInOneBlockOfMemory) {
  testing_support::TempDir t;
  fs::path f = t / "big";
  int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(10240 * MiB)), 0);
  ::close(fd);
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
  std::uint64_t before = status_kb("VmRSS:");
  auto h = devsync::hash_file(f);
  std::uint64_t peak = status_kb("VmHWM:");
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->blocks.size(), 2560u);
  EXPECT_EQ(h->size, 10240 * MiB);
  // Signed: other threads of the test binary may have given memory back meanwhile.
  const auto grew = static_cast<std::int64_t>(peak) - static_cast<std::int64_t>(before);
  EXPECT_LT(grew, 12 * 1024) << "peak grew by " << grew << " KiB";
}

}  // namespace
