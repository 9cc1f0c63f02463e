// The shared file helpers: atomic replacement (content, modes, what a failure
// leaves), whole-file reads, the descriptor owner, and the percent-encoder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "core/fs.h"
#include "core/text.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// An exact mode whatever the umask; without one, what the umask leaves of 0666.
TEST(WriteFileAtomic, ModesWhateverTheUmask) {
  struct Case {
    std::optional<mode_t> mode;
    mode_t umask;
    unsigned want;
  } cases[] = {
      {0600, 0, 0600}, {0755, 077, 0755}, {0644, 022, 0644}, {std::nullopt, 022, 0644}, {std::nullopt, 077, 0600},
  };
  for (const auto& c : cases) {
    TempDir t;
    mode_t old = ::umask(c.umask);
    auto failed = core::write_file_atomic(t / "f", "x", c.mode);
    ::umask(old);
    ASSERT_FALSE(failed) << failed->step;
    EXPECT_EQ(mode_of(t / "f"), c.want) << "mode " << (c.mode ? *c.mode : 0) << " umask " << c.umask;
  }
}

TEST(WriteFileAtomic, ReplacesTheContentAndLeavesOnlyTheFile) {
  TempDir t;
  ASSERT_FALSE(core::write_file_atomic(t / "f", std::string("old\0bytes", 9), 0600));
  ASSERT_FALSE(core::write_file_atomic(t / "f", "new", 0600));
  EXPECT_EQ(testing_support::read_file(t / "f"), "new");
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"f"});
  ASSERT_FALSE(core::write_file_atomic(t / "empty", "", std::nullopt));
  EXPECT_EQ(fs::file_size(t / "empty"), 0u);
}

TEST(WriteFileAtomic, NoFolderFailsAtCreate) {
  TempDir t;
  auto failed = core::write_file_atomic(t / "missing" / "f", "x", 0600);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, "create");
  EXPECT_EQ(failed->code, ENOENT);
  EXPECT_EQ(failed->text(), "No such file or directory");
}

// A write cut short (by the file-size limit) keeps the old content and removes
// the temp file.
TEST(WriteFileAtomic, InterruptedWriteLosesNothing) {
  TempDir t;
  ASSERT_FALSE(core::write_file_atomic(t / "f", "before", 0600));
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto failed = core::write_file_atomic(t / "f", std::string(8192, 'x'), 0600);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, "write");
  EXPECT_EQ(failed->code, EFBIG);
  EXPECT_EQ(testing_support::read_file(t / "f"), "before");
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"f"});
}

TEST(ReadFile, WholeContentOrTheReason) {
  TempDir t;
  const std::string big(100000, 'b');  // more than one read
  ASSERT_FALSE(core::write_file_atomic(t / "big", big, 0600));
  ASSERT_FALSE(core::write_file_atomic(t / "plain", "plain", 0600));
  auto r = core::read_file(t / "big");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, big);

  // read_file's error ("" when it reads), and what read_file_if_exists gives.
  struct Case {
    fs::path path;
    std::string error;
    const char* if_exists;  // "bytes", "none" or "error"
  } cases[] = {
      {t / "plain", "", "bytes"},
      {t / "none", "No such file or directory", "none"},
      {t / "plain" / "below", "Not a directory", "none"},
      {t.path(), "Is a directory", "error"},
  };
  for (const auto& c : cases) {
    auto got = core::read_file(c.path);
    EXPECT_EQ(got ? std::string() : got.error(), c.error) << c.path;
    auto maybe = core::read_file_if_exists(c.path);
    std::string kind = !maybe ? "error" : *maybe ? "bytes" : "none";
    EXPECT_EQ(kind, c.if_exists) << c.path;
  }
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesWhatItHoldsOnce) {
  int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    core::Fd x(a);
    core::Fd y(std::move(x));
    EXPECT_FALSE(x);  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    EXPECT_EQ(y.get(), a);
    core::Fd& same = y;   // through a reference: the compiler refuses a plain self-move
    y = std::move(same);  // NOLINT(bugprone-use-after-move): moved onto itself, still held
    EXPECT_TRUE(is_open(a));
    y.reset(b);  // NOLINT(bugprone-use-after-move): held after the self-move; the old one closed
    EXPECT_FALSE(is_open(a));
    EXPECT_EQ(y.release(), b);
  }
  EXPECT_TRUE(is_open(b));  // released: not closed
  { core::Fd z(b); }
  EXPECT_FALSE(is_open(b));
}

TEST(PercentEncode, UnreservedAndTheKeptDelimitersStay) {
  struct Case {
    std::string in, keep, want;
  } cases[] = {
      {"7f3a", "", "7f3a"},
      {"a/b c?d#e%", "", "a%2Fb%20c%3Fd%23e%25"},
      {"../x", "", "..%2Fx"},
      {"ç-._~", "", "%C3%A7-._~"},
      {std::string("a\0b", 3), "", "a%00b"},
      {"a:b@c!$&'()*+,;=/", "!$&'()*+,;=:@", "a:b@c!$&'()*+,;=%2F"},
      {std::string("\0", 1), std::string("\0", 1), "%00"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::percent_encode(c.in, c.keep), c.want) << c.in;
}

}  // namespace
