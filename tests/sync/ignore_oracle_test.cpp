// The ignore rules against `git check-ignore` on random rule sets and trees
// from a fixed seed: globs, classes, "**", anchors, folder-only rules and
// negations over names that collide on purpose. A failure names the seed's
// round, its rules and the path.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "support/process.h"
#include "sync/ignore.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSeed = 20261217;
constexpr int kRounds = 12;
constexpr int kRules = 14;
constexpr int kEntries = 150;

class Gen {
 public:
  explicit Gen(std::uint32_t seed) : rng_(seed) {}

  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  template <class T, std::size_t N>
  const T& pick(const T (&v)[N]) {
    return v[below(N)];
  }

  std::string name() {
    static const char* const kNames[] = {"a", "b", "ab", "ba", "a.c", "b.c", "aa", "c", ".a", "a-b"};
    return pick(kNames);
  }

  std::string glob() {
    static const char* const kToks[] = {"a", "b", "c", ".", "*", "?", "[ab]", "[!a]", "[a-c]", "-", "\\*"};
    std::string g;
    for (int i = 0, n = 1 + below(3); i < n; ++i) g += pick(kToks);
    return g;
  }

  std::string rule() {
    std::string r;
    if (chance(15)) r += "!";
    if (chance(20)) r += "/";
    for (int i = 0, n = 1 + below(3); i < n; ++i) {
      if (i) r += "/";
      r += chance(15) ? "**" : chance(50) ? name() : glob();
    }
    if (chance(20)) r += "/";
    return r;
  }

  // Paths of a random tree: folders are the paths with children, plus some empty ones.
  std::vector<std::pair<std::string, bool>> tree() {
    std::set<std::string> files, dirs;
    for (int i = 0; i < kEntries; ++i) {
      std::string p;
      for (int d = 0, depth = 1 + below(4); d < depth; ++d) {
        if (d) {
          dirs.insert(p);
          p += "/";
        }
        p += name();
      }
      (chance(15) ? dirs : files).insert(p);
    }
    std::vector<std::pair<std::string, bool>> out;
    out.reserve(dirs.size() + files.size());
    for (const auto& d : dirs) out.emplace_back(d, true);
    for (const auto& f : files)
      if (!dirs.count(f)) out.emplace_back(f, false);
    return out;
  }

 private:
  std::mt19937 rng_;
};

// What git says of each path, in a repository of its own that sees no user or system settings.
std::set<std::string> git_ignored(const fs::path& repo, const std::vector<std::pair<std::string, bool>>& entries) {
  {
    std::ofstream list(repo / ".paths");
    for (const auto& [p, dir] : entries) list << p << "\n";
  }
  const std::string q = "'" + repo.string() + "'";
  std::string cmd =
      "cd " + q + " && env HOME=" + q + " XDG_CONFIG_HOME=" + q +
      " GIT_CONFIG_NOSYSTEM=1 git -c core.excludesFile=/dev/null init -q . && env HOME=" + q + " XDG_CONFIG_HOME=" + q +
      " GIT_CONFIG_NOSYSTEM=1 git -c core.excludesFile=/dev/null check-ignore --no-index --stdin < .paths";
  std::set<std::string> out;
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (f && std::fgets(buf, sizeof buf, f)) {
    std::string line = buf;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    out.insert(line);
  }
  if (f) ::pclose(f);
  return out;
}

// As the walk decides: an entry is out when it, or a folder above it, is ignored.
bool walk_ignores(const devsync::IgnoreRules& r, const std::string& path, bool is_dir) {
  for (std::size_t at = 0; (at = path.find('/', at)) != std::string::npos; ++at)
    if (r.ignored(path.substr(0, at), true)) return true;
  return r.ignored(path, is_dir);
}

TEST(IgnoreOracle, RandomRulesAgreeWithGitCheckIgnore) {
  Gen gen(kSeed);
  std::size_t verdicts = 0, ignored = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> rules;
    rules.reserve(kRules);
    for (int i = 0; i < kRules; ++i) rules.push_back(gen.rule());
    auto entries = gen.tree();
    testing_support::TempDir repo;
    std::string text;
    for (const auto& r : rules) text += r + "\n";
    std::ofstream(repo / ".gitignore") << text;
    for (const auto& [p, dir] : entries) {
      fs::path full = repo / p;
      if (dir) {
        fs::create_directories(full);
      } else {
        fs::create_directories(full.parent_path());
        std::ofstream(full) << "x";
      }
    }
    auto git = git_ignored(repo.path(), entries);
    devsync::IgnoreRules ours;
    for (const auto& r : rules) ours.add_line(r);
    for (const auto& [p, dir] : entries) {
      const bool want = git.count(p) > 0;
      EXPECT_EQ(walk_ignores(ours, p, dir), want)
          << "round " << round << ", " << (dir ? "folder " : "file ") << p << ", rules:\n"
          << text;
      ++verdicts;
      ignored += want;
    }
  }
  // the sample is worth its time only when both answers are common
  EXPECT_GT(ignored, verdicts / 10);
  EXPECT_LT(ignored, verdicts - verdicts / 10);
}

}  // namespace
