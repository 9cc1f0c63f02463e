/*
 * Turns gitignore-style lines into rules and decides whether a path is ignored. A line is stripped
 * of its markers and each component between slashes is compiled into tokens, while a line that
 * does not compile leaves no rule. The patterns handed in come first and the lines of the ignore
 * file after them, and a lookup walks the rules in that order, so a later match overrides an
 * earlier one. Component globs and sequences of components are both matched by moving a row of
 * reachable states forward, without recursion.
 */
#include "sync/ignore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "core/fs.h"

namespace devsync {

namespace {

using ignore_detail::Seg;
using ignore_detail::Tok;

Tok tok(Tok::Kind k, char c = 0) {
  Tok t;
  t.kind = k;
  t.c = c;
  return t;
}

// A negated class flips the result: [!a-c] on 'b' has a hit and negate set, so it does not match.
// A class without ranges matches no byte, or every byte when negated.
bool in_class(const Tok& t, unsigned char c) {
  bool hit = false;
  for (auto [lo, hi] : t.ranges) hit |= c >= lo && c <= hi;
  return hit != t.negate;
}

// An unknown name adds no range, so [[:foo:]] matches no byte. The ranges are fixed ASCII bytes
// and do not depend on the locale.
void add_named_class(Tok& t, std::string_view name) {
  auto r = [&](unsigned char a, unsigned char b) { t.ranges.emplace_back(a, b); };
  if (name == "alpha")
    r('a', 'z'), r('A', 'Z');
  else if (name == "digit")
    r('0', '9');
  else if (name == "alnum")
    r('a', 'z'), r('A', 'Z'), r('0', '9');
  else if (name == "upper")
    r('A', 'Z');
  else if (name == "lower")
    r('a', 'z');
  else if (name == "space")
    r(' ', ' '), r('\t', '\r');
  else if (name == "xdigit")
    r('0', '9'), r('a', 'f'), r('A', 'F');
  else if (name == "punct")
    r('!', '/'), r(':', '@'), r('[', '`'), r('{', '~');
  else if (name == "blank")
    r(' ', ' '), r('\t', '\t');
  else if (name == "cntrl")
    r(0, 31), r(127, 127);
  else if (name == "print")
    r(32, 126);
  else if (name == "graph")
    r(33, 126);
}

// Parses a component glob; none when it is malformed (an open bracket or a
// trailing backslash), which git treats as matching nothing.
std::optional<std::vector<Tok>> compile(std::string_view s) {
  std::vector<Tok> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      if (++i == s.size()) return std::nullopt;
      out.push_back(tok(Tok::lit, s[i]));
    } else if (c == '?') {
      out.push_back(tok(Tok::any));
    } else if (c == '*') {
      // Neighbouring stars become one token, since a second one matches nothing more and would
      // cost another pass in glob.
      if (out.empty() || out.back().kind != Tok::star) out.push_back(tok(Tok::star));
    } else if (c == '[') {
      Tok t = tok(Tok::cls);
      std::size_t j = i + 1;
      if (j < s.size() && (s[j] == '!' || s[j] == '^')) t.negate = true, ++j;
      // A ']' that comes first, also after '!' or '^', is a member and not the end: []a] holds ']'
      // and 'a'.
      bool first = true;
      for (;; first = false) {
        if (j >= s.size()) return std::nullopt;
        if (s[j] == ']' && !first) break;
        if (s[j] == '[' && j + 1 < s.size() && s[j + 1] == ':') {
          auto end = s.find(":]", j + 2);
          if (end == std::string_view::npos) return std::nullopt;
          add_named_class(t, s.substr(j + 2, end - j - 2));
          j = end + 2;
          continue;
        }
        unsigned char lo = static_cast<unsigned char>(s[j]);
        if (s[j] == '\\') {
          if (++j >= s.size()) return std::nullopt;
          lo = static_cast<unsigned char>(s[j]);
        }
        unsigned char hi = lo;
        // A '-' makes a range only with a character other than ']' behind it: [a-c] gives a to c,
        // while [a-] holds 'a' and '-'.
        if (j + 2 < s.size() && s[j + 1] == '-' && s[j + 2] != ']') {
          j += 2;
          if (s[j] == '\\' && j + 1 < s.size()) ++j;
          hi = static_cast<unsigned char>(s[j]);
        }
        t.ranges.emplace_back(lo, hi);
        ++j;
      }
      i = j;
      out.push_back(std::move(t));
    } else {
      out.push_back(tok(Tok::lit, c));
    }
  }
  return out;
}

// Whether the glob matches the whole name: one pass per token over a row of
// states, O(tokens x length).
bool glob(const std::vector<Tok>& p, std::string_view name) {
  // row[i] is set when the tokens so far can match the first i bytes. For a*c on "abc" the set
  // positions go from 0 to 1, then 1, 2 and 3 after the star, then 3, which is the full length.
  std::vector<char> row(name.size() + 1, 0), next(name.size() + 1);
  row[0] = 1;
  for (const Tok& t : p) {
    std::fill(next.begin(), next.end(), 0);
    if (t.kind == Tok::star) {
      char on = 0;
      for (std::size_t i = 0; i <= name.size(); ++i) next[i] = on = on || row[i];
    } else {
      for (std::size_t i = 0; i < name.size(); ++i) {
        if (!row[i]) continue;
        auto c = static_cast<unsigned char>(name[i]);
        bool ok =
            t.kind == Tok::any || (t.kind == Tok::lit && t.c == name[i]) || (t.kind == Tok::cls && in_class(t, c));
        if (ok) next[i + 1] = 1;
      }
    }
    row.swap(next);
  }
  return row[name.size()];
}

// Empty components are dropped, so "/a//b/" gives "a" and "b". The views point into the text
// behind `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= s.size()) {
    auto end = s.find('/', at);
    if (end == std::string_view::npos) end = s.size();
    if (end > at) out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Segments (with "**" for any number of folders, at least one when it is the
// last) against the path's components.
bool match_segments(const std::vector<Seg>& segs, const std::vector<std::string_view>& parts) {
  const std::size_t n = segs.size(), m = parts.size();
  // ok[j]: segs[0..i) can match parts[0..j)
  std::vector<char> ok(m + 1, 0), next(m + 1);
  ok[0] = 1;
  for (std::size_t i = 0; i < n; ++i) {
    std::fill(next.begin(), next.end(), 0);
    if (segs[i].starstar) {
      bool last = i + 1 == n;
      char on = 0;
      for (std::size_t j = 0; j <= m; ++j) {
        // zero or more components; at the end at least one
        if (last) {
          next[j] = on;
          on = on || ok[j];
        } else {
          next[j] = on = on || ok[j];
        }
      }
    } else {
      for (std::size_t j = 0; j < m; ++j)
        if (ok[j] && glob(segs[i].toks, parts[j])) next[j + 1] = 1;
    }
    ok.swap(next);
  }
  return ok[m];
}

}  // namespace

void IgnoreRules::add_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Trailing spaces go unless escaped.
  while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\'))
    line.remove_suffix(1);
  if (line.empty() || line[0] == '#') return;
  Rule r;
  std::string p(line);
  if (p[0] == '!') {
    r.negate = true;
    p.erase(0, 1);
  } else if (p.size() >= 2 && p[0] == '\\' && (p[1] == '!' || p[1] == '#')) {
    p.erase(0, 1);
  }
  if (!p.empty() && p.back() == '/') {
    r.dir_only = true;
    while (!p.empty() && p.back() == '/') p.pop_back();
  }
  if (p.empty()) return;
  // Asked after the trailing slashes are gone, so "build/" stays unanchored and matches a folder
  // of that name at any depth. "/build" and "a/b" are anchored; split drops the empty component
  // before a leading slash.
  r.anchored = p.find('/') != std::string::npos;
  for (auto part : split(p)) {
    Seg seg;
    if (r.anchored && part == "**") {
      seg.starstar = true;
    } else {
      auto toks = compile(part);
      if (!toks) return;  // not a valid pattern: it would never match
      seg.toks = std::move(*toks);
    }
    r.segments.push_back(std::move(seg));
  }
  if (r.segments.empty()) return;
  rules_.push_back(std::move(r));
}

bool IgnoreRules::ignored(std::string_view rel, bool is_dir) const {
  auto parts = split(rel);
  if (parts.empty()) return false;
  bool result = false;
  for (const auto& r : rules_) {
    if (r.dir_only && !is_dir) continue;
    bool hit;
    if (r.anchored) {
      hit = match_segments(r.segments, parts);
    } else {
      // A pattern without a slash has exactly one segment, which is tried on the last component.
      hit = glob(r.segments[0].toks, parts.back());
    }
    if (hit) result = !r.negate;
  }
  return result;
}

IgnoreRules build_ignore(const std::filesystem::path& base, const std::vector<std::string>& patterns) {
  IgnoreRules rules;
  for (const auto& p : patterns) rules.add_line(p);
  // Read only when it is a regular file: a FIFO planted there would hold the scan.
  core::Fd fd(::open((base / ".quorinignore").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat sb;
  // fstat asks the descriptor just opened, so the type checked is that of the file being read.
  // Without a regular file the given patterns are all the rules.
  if (!fd || ::fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) return rules;
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // A byte-order mark (as some editors save) is not part of the first rule.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) rules.add_line(line);
  return rules;
}

// The suffix is 11 bytes long, so "a.txt.quorin-tmp" is skipped as well as the bare name.
bool always_skipped(std::string_view name) {
  return name == ".quorinignore" || (name.size() >= 11 && name.substr(name.size() - 11) == ".quorin-tmp");
}

}  // namespace devsync
