// Gitignore-style rules for one tree. Matching is bounded on any pattern: a
// glob within one path component is matched by dynamic programming and "**"
// across components likewise, so no pattern can make it backtrack without end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsync {

namespace ignore_detail {
// One element of a component glob.
struct Tok {
  enum Kind { lit, any, star, cls } kind;
  char c = 0;
  bool negate = false;
  std::vector<std::pair<unsigned char, unsigned char>> ranges;
};
struct Seg {
  bool starstar = false;  // "**": any number of folders
  std::vector<Tok> toks;
};
}  // namespace ignore_detail

class IgnoreRules {
 public:
  // Adds one line in gitignore syntax; blank lines, comments and invalid
  // patterns add nothing.
  void add_line(std::string_view line);
  // Whether `rel` ("/"-separated, relative to the base folder) is ignored by
  // the last rule that matches it. Parents are not looked at: the walk does not
  // enter ignored folders.
  bool ignored(std::string_view rel, bool is_dir) const;
  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    bool negate = false;
    bool dir_only = false;
    bool anchored = false;  // matched against the whole path
    std::vector<ignore_detail::Seg> segments;
  };
  std::vector<Rule> rules_;
};

// The rules of a tree: `patterns` in order, then the lines of .quorinignore in
// `base` when it exists.
IgnoreRules build_ignore(const std::filesystem::path& base, const std::vector<std::string>& patterns);

// Names the engine never syncs, whatever the rules say.
bool always_skipped(std::string_view name);

}  // namespace devsync
