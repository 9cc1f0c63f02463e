// The read guard of jobs without `write`.
//
// A read job runs in a read-only transaction that is rolled back, which undoes
// whatever it changed in tables. What it cannot undo is refused here before the
// text is sent: MySQL's INTO OUTFILE/DUMPFILE, and on PostgreSQL the functions
// whose effects live outside the transaction (files, other sessions, replication
// state, server configuration, statistics, other servers, session locks) and
// those that run an SQL text given as a string.
//
// Functions defined in the database can do all of that out of this text's
// sight, so the names a text uses (sql_names) are also looked up in the
// server's catalog before it runs (stored_code.cpp).
//
// The text is read with the server's own lexical rules: comments are dropped
// (MySQL's executable comments are code), string literals are skipped, quoted
// identifiers are unquoted and every name is compared in lower case, wherever it
// stands (a call, a schema-qualified name, MySQL's attribute notation). Whether a
// backslash escapes a quote is a server setting, so the text is read both ways
// and refused when either reading finds something.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "core/text.h"

namespace agent {

namespace {

constexpr std::array kListedFirstWords = {"select", "with", "show", "describe", "explain", "table", "values"};

// PostgreSQL functions a read job may not name.
constexpr std::array kRefusedNames = {
    // files on the database host and large objects
    "lo_import", "lo_export", "lo_unlink", "pg_file_write", "pg_file_rename", "pg_file_unlink", "pg_file_sync",
    // other sessions
    "pg_terminate_backend", "pg_cancel_backend", "pg_log_backend_memory_contexts",
    // configuration, logs, promotion
    "pg_reload_conf", "pg_rotate_logfile", "pg_rotate_logfile_old", "pg_promote",
    // WAL, backups and replication slots
    "pg_switch_wal", "pg_create_restore_point", "pg_backup_start", "pg_backup_stop", "pg_start_backup",
    "pg_stop_backup", "pg_wal_replay_pause", "pg_wal_replay_resume", "pg_create_physical_replication_slot",
    "pg_create_logical_replication_slot", "pg_drop_replication_slot", "pg_copy_physical_replication_slot",
    "pg_copy_logical_replication_slot", "pg_replication_slot_advance", "pg_logical_slot_get_changes",
    "pg_logical_slot_get_binary_changes", "pg_logical_emit_message",
    // locks held past the statement
    "pg_advisory_lock", "pg_advisory_lock_shared", "pg_try_advisory_lock", "pg_try_advisory_lock_shared",
    // an SQL text run from a string, out of this guard's sight
    "query_to_xml", "query_to_xmlschema", "query_to_xml_and_xmlschema", "ts_stat", "ts_rewrite",
    // statistics
    "pg_stat_statements_reset"};
constexpr std::array kRefusedPrefixes = {"pg_stat_reset", "pg_replication_origin_", "dblink"};

struct Word {
  std::string text;  // lower case; a quoted identifier unquoted
  bool quoted = false;
};

struct Reading {
  std::vector<Word> words;
  bool unreadable = false;  // an escaped Unicode identifier: its name is not checked here
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '$'; }

class Lexer {
 public:
  Lexer(std::string_view s, bool mysql, bool backslash) : s_(s), mysql_(mysql), backslash_(backslash) {}

  Reading read() {
    while (i_ < s_.size()) step();
    return std::move(out_);
  }

 private:
  char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }

  void skip_line() {
    while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
  }

  // From just after "/*" to just after the matching "*/"; PostgreSQL nests them.
  void skip_block() {
    int depth = 1;
    while (i_ < s_.size() && depth > 0) {
      if (!mysql_ && s_[i_] == '/' && at(i_ + 1) == '*') {
        ++depth;
        i_ += 2;
      } else if (s_[i_] == '*' && at(i_ + 1) == '/') {
        --depth;
        i_ += 2;
      } else {
        ++i_;
      }
    }
  }

  // From just after the opening quote to just after the closing one; the body.
  std::string quoted(char q, bool escapes) {
    std::string body;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (escapes && c == '\\' && i_ < s_.size()) {
        body += s_[i_++];
      } else if (c == q) {
        if (at(i_) != q) return body;
        body += q;
        ++i_;
      } else {
        body += c;
      }
    }
    return body;
  }

  // A PostgreSQL dollar quote at i_ ("$tag$" or "$$"): skipped with its body.
  bool dollar_quote() {
    std::size_t k = i_ + 1;
    if (k < s_.size() && ident_start(static_cast<unsigned char>(s_[k])))
      while (k < s_.size() && s_[k] != '$' && ident_char(static_cast<unsigned char>(s_[k]))) ++k;
    if (at(k) != '$') return false;
    const std::string_view tag = s_.substr(i_, k + 1 - i_);
    const std::size_t end = s_.find(tag, k + 1);
    i_ = end == std::string_view::npos ? s_.size() : end + tag.size();
    return true;
  }

  void step() {
    const char c = s_[i_];
    const auto u = static_cast<unsigned char>(c);
    if (c == '-' && at(i_ + 1) == '-' &&
        (!mysql_ || i_ + 2 >= s_.size() || static_cast<unsigned char>(s_[i_ + 2]) <= 0x20)) {
      skip_line();
    } else if (mysql_ && c == '#') {
      skip_line();
    } else if (c == '/' && at(i_ + 1) == '*') {
      i_ += 2;
      const bool executable = mysql_ && (at(i_) == '!' || (at(i_) == 'M' && at(i_ + 1) == '!'));
      if (!executable) return skip_block();
      i_ += at(i_) == '!' ? 1 : 2;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;  // the version it needs
    } else if (mysql_ && c == '*' && at(i_ + 1) == '/') {
      i_ += 2;  // the end of an executable comment
    } else if (c == '\'') {
      ++i_;
      quoted('\'', backslash_);
    } else if (c == '"') {
      ++i_;
      // A string on MySQL (an identifier with ANSI_QUOTES, never a keyword), an identifier here.
      std::string body = quoted('"', mysql_ && backslash_);
      out_.words.push_back({lower_ascii(body), true});
    } else if (mysql_ && c == '`') {
      ++i_;
      out_.words.push_back({lower_ascii(quoted('`', false)), true});
    } else if (!mysql_ && c == '$' && dollar_quote()) {
    } else if (!mysql_ && (c == 'u' || c == 'U') && at(i_ + 1) == '&' && (at(i_ + 2) == '"' || at(i_ + 2) == '\'')) {
      const char q = at(i_ + 2);
      i_ += 3;
      std::string body = quoted(q, false);
      if (q == '"') {
        // U&"\006C..." spells a name in escapes (the escape character may even be
        // changed afterwards with UESCAPE): such a name cannot be checked here.
        if (body.find('\\') != std::string::npos) out_.unreadable = true;
        out_.words.push_back({lower_ascii(body), true});
      }
    } else if (ident_start(u) || (mysql_ && u >= '0' && u <= '9')) {
      const std::size_t b = i_;
      while (i_ < s_.size() && ident_char(static_cast<unsigned char>(s_[i_]))) ++i_;
      std::string w = lower_ascii(s_.substr(b, i_ - b));
      if (w == "uescape") out_.unreadable = true;
      out_.words.push_back({std::move(w), false});
    } else {
      ++i_;
    }
  }

  std::string_view s_;
  bool mysql_, backslash_;
  std::size_t i_ = 0;
  Reading out_;
};

bool refused_name(const std::string& w) {
  for (const char* n : kRefusedNames)
    if (w == n) return true;
  for (const char* p : kRefusedPrefixes)
    if (w.starts_with(p)) return true;
  return false;
}

bool lasting_effects(const Reading& r, bool mysql) {
  if (r.unreadable) return true;
  for (std::size_t k = 0; k < r.words.size(); ++k) {
    const Word& w = r.words[k];
    // SELECT ... INTO OUTFILE/DUMPFILE writes a file on the database host.
    if (!w.quoted && w.text == "into" && k + 1 < r.words.size() && !r.words[k + 1].quoted &&
        (r.words[k + 1].text == "outfile" || r.words[k + 1].text == "dumpfile"))
      return true;
    if (!mysql && refused_name(w.text)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> sql_names(std::string_view sql, bool mysql) {
  std::vector<std::string> out;
  for (bool backslash : {false, true})
    for (auto& w : Lexer(sql, mysql, backslash).read().words) out.push_back(std::move(w.text));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool read_only_text(std::string_view sql, bool mysql) {
  const std::string head = lower_ascii(core::trim_space(sql));
  bool listed = false;
  for (const char* word : kListedFirstWords) listed |= head.starts_with(word);
  if (!listed) return false;
  for (bool backslash : {false, true})
    if (lasting_effects(Lexer(sql, mysql, backslash).read(), mysql)) return false;
  return true;
}

}  // namespace agent
