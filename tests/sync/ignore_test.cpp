// The ignore rules against git's own answer on the same tree, and their time
// on patterns built to make a backtracking matcher hang.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>

#include "fifo_guard.h"
#include "support/process.h"
#include "sync/ignore.h"

namespace {

namespace fs = std::filesystem;

// Returns those of paths that git prints as ignored; a path missing from the set is not ignored.
// Git runs once for the whole list, from inside repo, so the paths stay relative to its
// .gitignore. The single quotes keep the shell from expanding names such as back*slash, which
// means a name must not hold a single quote itself.
std::set<std::string> git_ignored(const fs::path& repo, const std::vector<std::string>& paths) {
  std::string cmd = "cd '" + repo.string() + "' && git init -q . && git check-ignore --no-index";
  for (const auto& p : paths) cmd += " '" + p + "'";
  std::set<std::string> out;
  FILE* f = popen(cmd.c_str(), "r");
  char buf[4096];
  while (f && fgets(buf, sizeof buf, f)) {
    std::string line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '"')) line.pop_back();
    // Git puts quotes around names it has to escape. The closing one went with the newline above,
    // this drops the opening one; escapes inside the name stay as printed.
    if (!line.empty() && line.front() == '"') line.erase(0, 1);
    out.insert(line);
  }
  if (f) pclose(f);
  return out;
}

// As the walk decides: an entry is out when it, or a folder above it, is ignored.
bool ours(const devsync::IgnoreRules& r, const std::string& path, bool is_dir) {
  // For a/b/c this asks about a, then a/b, both as folders, and last about the whole path with the
  // caller's is_dir.
  std::size_t at = 0;
  while ((at = path.find('/', at)) != std::string::npos) {
    if (r.ignored(path.substr(0, at), true)) return true;
    // Steps past the slash just found; without it find would return the same one forever.
    ++at;
  }
  return r.ignored(path, is_dir);
}

TEST(Ignore, AgreesWithGitCheckIgnore) {
  // Order counts, as the last matching rule wins: !important.tmp only works after *.tmp, and
  // !keep.o after *.[oa]. The last two show the limit: nested/keep stays ignored, because the
  // folder above it is out.
  const std::vector<std::string> patterns = {
      "# a comment",
      "node_modules/",
      "*.tmp",
      "!important.tmp",
      "/build",
      "docs/**/draft.md",
      "**/cache",
      "logs/**",
      "a?c.txt",
      "[abc]x.txt",
      "[!0-9]y.txt",
      "\\#hash.txt",
      "trailing.txt  ",
      "dir_only/",
      "foo/bar",
      "*.[oa]",
      "!keep.o",
      "sub/**/z",
      "[[:digit:]]d.txt",
      "back\\*slash",
      "x/*/y",
      "",
      "nested/",
      "!nested/keep",
  };
  // path -> is a folder
  const std::vector<std::pair<std::string, bool>> entries = {
      {"node_modules", true},
      {"sub/node_modules/pkg/index.js", false},
      {"x.tmp", false},
      {"important.tmp", false},
      {"build", false},
      {"sub/build", false},
      {"docs/draft.md", false},
      {"docs/a/b/draft.md", false},
      {"docsx/a/draft.md", false},
      {"cache/x", false},
      {"deep/er/cache", true},
      {"logs/a.txt", false},
      {"logs", true},
      {"abc.txt", false},
      {"a/c.txt", false},
      {"ax.txt", false},
      {"dx.txt", false},
      {"1y.txt", false},
      {"zy.txt", false},
      {"#hash.txt", false},
      {"trailing.txt", false},
      {"dir_only", false},
      {"two/dir_only", true},
      {"foo/bar", false},
      {"x/foo/bar", false},
      {"lib.a", false},
      {"keep.o", false},
      {"main.o", false},
      {"sub/z", false},
      {"sub/q/w/z", false},
      {"7d.txt", false},
      {"ad.txt", false},
      {"back*slash", false},
      {"backXslash", false},
      {"x/m/y", false},
      {"x/m/n/y", false},
      {"nested/keep", false},
      {"nested/other", false},
      {"Node_Modules", true},
      {"X.TMP", false},
  };
  testing_support::TempDir repo;
  // Git gets the same lines in the same order as add_line below, so a difference can only come
  // from how they are read.
  std::ofstream(repo / ".gitignore") << [&] {
    std::string s;
    for (const auto& p : patterns) s += p + "\n";
    return s;
  }();
  std::vector<std::string> paths;
  // The entries must exist on disk with the right kind: git looks there to decide whether a
  // folder-only rule such as dir_only/ applies.
  for (const auto& [p, dir] : entries) {
    fs::path full = repo / p;
    if (dir) {
      fs::create_directories(full);
    } else {
      fs::create_directories(full.parent_path());
      std::ofstream(full) << "x";
    }
    paths.push_back(p);
  }
  auto git = git_ignored(repo.path(), paths);
  // Several entries match plain rules, so an empty answer means that git did not run, not that
  // nothing is ignored.
  ASSERT_FALSE(git.empty()) << "git check-ignore gave nothing";
  auto rules = devsync::build_ignore(repo.path(), {});  // no .quorinignore there: nothing
  EXPECT_TRUE(rules.empty());
  devsync::IgnoreRules r;
  for (const auto& p : patterns) r.add_line(p);
  for (const auto& [p, dir] : entries) EXPECT_EQ(ours(r, p, dir), git.count(p) > 0) << p;
}

TEST(Ignore, QuorinignoreLinesFollowTheServicePatterns) {
  testing_support::TempDir base;
  // The first line ends in CR LF. A carriage return kept in the pattern would stop !keep.tmp from
  // matching keep.tmp.
  std::ofstream(base / ".quorinignore") << "!keep.tmp\r\nsecret/\n";
  auto r = devsync::build_ignore(base.path(), {"*.tmp"});
  EXPECT_FALSE(r.ignored("keep.tmp", false));
  EXPECT_TRUE(r.ignored("other.tmp", false));
  // The only slash of secret/ is at its end, so the rule is not anchored: it holds at any depth,
  // but for folders alone.
  EXPECT_TRUE(r.ignored("a/secret", true));
  EXPECT_FALSE(r.ignored("a/secret", false));
  for (const char* name : {".quorinignore", "a.pdf.quorin-tmp", "Makefile..quorin-tmp", "x.quorin-tmp"})
    EXPECT_TRUE(devsync::always_skipped(name)) << name;
  // The dot before the suffix is required, and the suffix must end the name.
  EXPECT_FALSE(devsync::always_skipped("quorin-tmp"));
  EXPECT_FALSE(devsync::always_skipped("a.quorin-tmp.txt"));
}

TEST(Ignore, PathologicalPatternsFinishQuickly) {
  devsync::IgnoreRules r;
  std::string stars;
  // The name below is 250 times a, with no b: a matcher that backtracks would try a huge number of
  // ways to share the letters among 300 stars before giving up.
  for (int i = 0; i < 300; ++i) stars += "*a";
  r.add_line(stars + "*b");
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "**/a/";
  r.add_line(deep + "b");
  r.add_line(std::string(5000, '?') + "*");
  std::string name(250, 'a');
  std::string path;
  // Sixty folders named aaaa: none equals the a that the deep rule wants between its ** parts, and
  // the last name is c, not b.
  for (int i = 0; i < 60; ++i) path += (i ? "/" : "") + std::string(4, 'a');
  auto t0 = std::chrono::steady_clock::now();
  // The 2000 ms below cover all 40 questions, each put to all three rules.
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(r.ignored(name, false));
    EXPECT_FALSE(r.ignored(path + "/c", false));
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 2000) << ms << " ms";
}

// A rules file saved with a byte-order mark keeps its first rule (as git reads
// it); one that is a FIFO is not waited on.
TEST(Ignore, QuorinignoreWithAMarkOrNotAFile) {
  testing_support::TempDir base;
  // The three bytes are the UTF-8 mark. Taken as part of the rule, they would leave *.log matching
  // only names that begin with them.
  std::ofstream(base / ".quorinignore") << "\xEF\xBB\xBF*.log\nbuild/\n";
  auto r = devsync::build_ignore(base.path(), {});
  EXPECT_TRUE(r.ignored("a.log", false));
  EXPECT_TRUE(r.ignored("x/build", true));
  EXPECT_FALSE(r.ignored("a.txt", false));

  std::filesystem::remove(base / ".quorinignore");
  ASSERT_EQ(::mkfifo((base / ".quorinignore").c_str(), 0600), 0);
  devsync::IgnoreRules from_fifo;
  // Opening a FIFO for reading blocks until a writer comes. The helper waits for its thread before
  // it returns, even after a hang, so from_fifo can be read below.
  EXPECT_TRUE(fifo_guard::returns_at_once(base / ".quorinignore",
                                          [&] { from_fifo = devsync::build_ignore(base.path(), {"*.tmp"}); }));
  EXPECT_TRUE(from_fifo.ignored("a.tmp", false));
  // The *.log rule of the removed file must not linger from the earlier call.
  EXPECT_FALSE(from_fifo.ignored("a.log", false));
}

}  // namespace
