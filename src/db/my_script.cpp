#include "db/my_script.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace db {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string upper(std::string_view w) {
  std::string out(w);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool mentions(std::string_view text, std::string_view word) { return upper(text).find(word) != std::string::npos; }

// Statements that cannot hold a compound block, by their first word (and the
// second where the first is not enough).
bool plain_statement(std::string_view first, std::string_view second) {
  static constexpr std::array<std::string_view, 14> kAny = {"INSERT", "REPLACE",  "UPDATE",   "DELETE", "SELECT",
                                                            "DROP",   "TRUNCATE", "RENAME",   "LOCK",   "UNLOCK",
                                                            "START",  "COMMIT",   "ROLLBACK", "USE"};
  static constexpr std::array<std::string_view, 8> kCreated = {"TABLE", "TEMPORARY", "DATABASE", "SCHEMA",
                                                               "INDEX", "UNIQUE",    "FULLTEXT", "VIEW"};
  if (std::find(kAny.begin(), kAny.end(), first) != kAny.end()) return true;
  if (first == "CREATE") return std::find(kCreated.begin(), kCreated.end(), second) != kCreated.end();
  if (first == "ALTER") return second == "TABLE" || second == "DATABASE" || second == "SCHEMA";
  if (first == "SET") return second != "STATEMENT";
  return false;
}

// A SET of sql_mode may turn NO_BACKSLASH_ESCAPES or the ORACLE grammar on for
// what follows; one that names neither (nor a variable holding either) may not.
bool keeps_reading(std::string_view statement) {
  if (!mentions(statement, "SQL_MODE")) return true;
  return statement.find('@') == std::string_view::npos && !mentions(statement, "BACKSLASH") &&
         !mentions(statement, "ORACLE");
}

class Splitter {
 public:
  Splitter(std::string_view s, bool backslash_escapes, std::size_t batch)
      : s_(s), escapes_(backslash_escapes), batch_(batch) {}

  std::vector<std::string_view> run() {
    std::size_t begin = 0;  // of the batch being made
    std::size_t cut = 0;    // a statement end past the batch size, not cut yet
    while (p_ < s_.size()) {
      if (!skip_blanks()) break;
      if (p_ >= s_.size()) break;  // only blanks and comments after the last end
      // Only before a plain statement: anything else goes with what stands before it.
      if (!statement_is_plain()) break;
      if (cut) {
        out_.push_back(s_.substr(begin, cut - begin));
        begin = cut;
        cut = 0;
      }
      const std::size_t start = p_;
      if (!to_end()) break;
      if (!keeps_reading(s_.substr(start, p_ - start))) break;
      if (p_ - begin >= batch_) cut = p_;
    }
    out_.push_back(s_.substr(begin));
    return std::move(out_);
  }

 private:
  // Past blanks and ordinary comments, up to a token (an executable comment is
  // one) or the end; false at a comment left open.
  bool skip_blanks() {
    for (;;) {
      while (p_ < s_.size() && blank(s_[p_])) ++p_;
      if (p_ >= s_.size()) return true;
      const std::size_t at = p_;
      const int k = comment();
      if (k == 1) continue;
      p_ = at;
      return k != -1;
    }
  }

  // Moves past a comment starting at p_: 0 when none starts there, 1 an
  // ordinary one, 2 an executable one (/*! or /*M!), -1 one without its end.
  int comment() {
    const std::string_view rest = s_.substr(p_);
    const bool dashes = rest.starts_with("--") && (rest.size() == 2 || static_cast<unsigned char>(rest[2]) <= ' ');
    if (rest.starts_with("#") || dashes) {
      const std::size_t nl = s_.find('\n', p_);
      p_ = nl == std::string_view::npos ? s_.size() : nl + 1;
      return 1;
    }
    if (!rest.starts_with("/*")) return 0;
    const bool exec = rest.starts_with("/*!") || rest.starts_with("/*M!");
    const std::size_t end = s_.find("*/", p_ + 2);
    if (end == std::string_view::npos) return -1;
    p_ = end + 2;
    return exec ? 2 : 1;
  }

  // The first words of the statement at p_ (or of the executable comment it
  // starts with), judged by plain_statement.
  bool statement_is_plain() {
    std::string_view text = s_.substr(p_);
    if (text.starts_with("/*")) {
      const std::size_t open = text.starts_with("/*M!") ? 4 : 3;
      const std::size_t end = text.find("*/");
      text = text.substr(open, end - open);
      // Its own statement ends or quotes are read by rules of its own.
      if (text.find_first_of(";'\"`\\") != std::string_view::npos) return false;
      while (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    }
    auto word = [&text] {
      while (!text.empty() && blank(text.front())) text.remove_prefix(1);
      std::size_t n = 0;
      while (n < text.size() && word_char(text[n])) ++n;
      std::string w = upper(text.substr(0, n));
      text.remove_prefix(n);
      return w;
    };
    const std::string first = word();
    const std::string second = word();
    return plain_statement(first, second);
  }

  // Past the statement's ending ';'; false when the text ends first (the last
  // statement needs no cut) or with a quote or comment left open.
  bool to_end() {
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c == ';') {
        ++p_;
        return true;
      }
      if (c == '\'' || c == '"' || c == '`') {
        if (!quoted(c)) return false;
        continue;
      }
      const std::size_t at = p_;
      const int k = comment();
      if (k < 0) return false;
      // Its text is read by the server as statements: cut nowhere after one that holds more than words.
      if (k == 2 && s_.substr(at, p_ - at).find_first_of(";'\"`") != std::string_view::npos) return false;
      if (k == 0) ++p_;
    }
    return false;
  }

  // Past the quoted token at p_; false when it does not end, or when a
  // backslash stands in a double-quoted one (a string or, under ANSI_QUOTES, a
  // name, where it escapes nothing).
  bool quoted(char q) {
    ++p_;
    while (p_ < s_.size()) {
      const char c = s_[p_++];
      if (c == '\\' && q != '`') {
        if (q == '"') return false;
        if (escapes_) ++p_;
        continue;
      }
      if (c == q) {
        if (p_ < s_.size() && s_[p_] == q) {
          ++p_;
          continue;
        }
        return true;
      }
    }
    return false;
  }

  std::string_view s_;
  bool escapes_;
  std::size_t batch_;
  std::size_t p_ = 0;
  std::vector<std::string_view> out_;
};

}  // namespace

std::vector<std::string_view> my_script_batches(std::string_view sql, bool backslash_escapes, std::size_t batch_bytes) {
  return Splitter(sql, backslash_escapes, batch_bytes).run();
}

}  // namespace db
