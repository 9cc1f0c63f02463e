#include "db/result_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "db/row_json.h"

namespace db {

namespace {

void put(core::JsonTextWriter& out, std::string_view s) { out.append(s); }

template <class Out>
void put_integer(Out& out, auto v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  put(out, std::string_view(buf, std::size_t(r.ptr - buf)));
}

template <class Out>
void put_double(Out& out, double d) {
  if (!std::isfinite(d)) return put(out, "null");
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
  put(out, std::string_view(buf, std::size_t(end - buf)));
}

template <class Out>
void put_value(Out& out, const core::Json& v) {
  switch (v.type()) {
    case core::Json::value_t::null: return put(out, "null");
    case core::Json::value_t::boolean: return put(out, v.get<bool>() ? "true" : "false");
    case core::Json::value_t::number_unsigned: return put_integer(out, v.get<std::uint64_t>());
    case core::Json::value_t::number_integer: return put_integer(out, v.get<std::int64_t>());
    case core::Json::value_t::number_float: return put_double(out, v.get<double>());
    case core::Json::value_t::string: return core::append_json_string(out, v.get_ref<const std::string&>());
    default: return put(out, core::dump_json(v));
  }
}

// A JSON number token as the reader keeps it: up to 15 digits is always a
// safe integer, written as it came (but "-0"); any other as number_value
// reads it.
void put_number(core::JsonTextWriter& out, std::string_view token) {
  const bool integral = token.find_first_of(".eE") == std::string_view::npos;
  if (integral && token.size() <= 15) return put(out, token == "-0" ? std::string_view("0") : token);
  put_value(out, number_value(token));
}

// Rewrites one row text into the writer's form, straight into `out`: the
// reader's grammar and depth limit, numbers as number_value keeps them, a key
// given twice in its first place with its last value.
class Transcoder {
 public:
  // `members` and `decoded` are the caller's, kept from row to row to spare allocations.
  Transcoder(std::string_view s, core::JsonTextWriter& out, std::vector<std::size_t>& members, std::string& decoded)
      : s_(s), out_(out), members_(members), decoded_(decoded) {}

  // False when the text is no JSON document; `out` then holds a partial write.
  // `keys` (when given) receives the top object's key texts.
  // `depth`: the nesting the document stands at (1 for a row's member).
  bool document(std::vector<std::string>* keys, int depth = 0) {
    keys_ = keys;
    if (!value(depth)) return false;
    ws();
    return p_ == s_.size();
  }

 private:
  // A member's key and value in the output: its key's start and end, and its value's end.
  static constexpr std::size_t kMember = 3;

  void ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\t' || s_[p_] == '\r')) ++p_;
  }
  bool lit(std::string_view w) {
    if (s_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    put(out_, w);
    return true;
  }

  bool value(int depth) {
    if (depth > 512) return false;
    ws();
    if (p_ >= s_.size()) return false;
    switch (s_[p_]) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return string();
      case 't': return lit("true");
      case 'f': return lit("false");
      case 'n': return lit("null");
      default: return number();
    }
  }

  std::string_view span(std::size_t b, std::size_t e) const { return {out_.data() + b, e - b}; }

  bool object(int depth) {
    ++p_;
    const std::size_t open = out_.size();
    out_.push_back('{');
    const std::size_t base = members_.size();
    ws();
    if (p_ < s_.size() && s_[p_] == '}') {
      ++p_;
      out_.push_back('}');
      return true;
    }
    for (;;) {
      ws();
      if (p_ >= s_.size() || s_[p_] != '"') return false;
      if (members_.size() > base) out_.push_back(',');
      const std::size_t key_b = out_.size();
      if (!string()) return false;
      const std::size_t key_e = out_.size();
      ws();
      if (p_ >= s_.size() || s_[p_++] != ':') return false;
      out_.push_back(':');
      if (!value(depth + 1)) return false;
      members_.insert(members_.end(), {key_b, key_e, out_.size()});
      ws();
      if (p_ >= s_.size()) return false;
      char c = s_[p_++];
      if (c == '}') break;
      if (c != ',') return false;
    }
    close_object(open, base, depth == 0 ? keys_ : nullptr);
    members_.resize(base);
    return true;
  }

  void close_object(std::size_t open, std::size_t base, std::vector<std::string>* keys) {
    const std::size_t n = (members_.size() - base) / kMember;
    const std::size_t* m = members_.data() + base;
    auto key = [&](std::size_t i) { return span(m[i * kMember], m[i * kMember + 1]); };
    bool dup = false;
    for (std::size_t i = 1; i < n && !dup; ++i)
      for (std::size_t j = 0; j < i && !dup; ++j) dup = key(i) == key(j);
    if (!dup) {
      out_.push_back('}');
      if (keys)
        for (std::size_t i = 0; i < n; ++i) keys->emplace_back(key(i));
      return;
    }
    // Rare: rebuilt with each key once, in its first place, holding its last value.
    std::string rebuilt;
    for (std::size_t i = 0; i < n; ++i) {
      bool first = true;
      for (std::size_t j = 0; j < i && first; ++j) first = key(i) != key(j);
      if (!first) continue;
      std::size_t last = i;
      for (std::size_t j = i + 1; j < n; ++j)
        if (key(j) == key(i)) last = j;
      if (!rebuilt.empty()) rebuilt.push_back(',');
      rebuilt.append(key(i));
      if (keys) keys->emplace_back(key(i));
      rebuilt.append(span(m[last * kMember + 1], m[last * kMember + 2]));  // ':' and the value
    }
    out_.resize(open + 1);
    put(out_, rebuilt);
    out_.push_back('}');
  }

  bool array(int depth) {
    ++p_;
    out_.push_back('[');
    ws();
    if (p_ < s_.size() && s_[p_] == ']') {
      ++p_;
      out_.push_back(']');
      return true;
    }
    for (bool first = true;; first = false) {
      if (!first) out_.push_back(',');
      if (!value(depth + 1)) return false;
      ws();
      if (p_ >= s_.size()) return false;
      char c = s_[p_++];
      if (c == ']') {
        out_.push_back(']');
        return true;
      }
      if (c != ',') return false;
    }
  }

  bool string() {
    const std::size_t open = ++p_;
    bool plain = true;  // printable ASCII only, no escapes: copied as it is
    while (p_ < s_.size() && s_[p_] != '"') {
      const auto c = static_cast<unsigned char>(s_[p_]);
      if (c == '\\' || c < 0x20 || c >= 0x80) {
        plain = false;
        break;
      }
      ++p_;
    }
    if (plain) {
      if (p_ >= s_.size()) return false;
      ++p_;
      put(out_, s_.substr(open - 1, p_ - open + 1));
      return true;
    }
    p_ = open - 1;
    if (!read_json_string(s_, p_, decoded_)) return false;
    core::append_json_string(out_, decoded_);
    return true;
  }

  bool number() {
    auto read = read_json_number(s_, p_);
    if (!read) return false;
    put_number(out_, *read);
    return true;
  }

  std::string_view s_;
  std::size_t p_ = 0;
  core::JsonTextWriter& out_;
  std::vector<std::size_t>& members_;
  std::string& decoded_;
  std::vector<std::string>* keys_ = nullptr;
};

}  // namespace

void ResultText::begin_row() {
  if (rows_++ && !sink_ && !fresh_) body_.push_back(',');
  fresh_ = false;
}

bool ResultText::hand_on() {
  if (!hand_ || !head_done_ || sink_ || body_.size() - head_len_ < hand_size_) return true;
  const std::string_view all(body_.data(), body_.size());
  const bool go = hand_(handed_ ? std::string_view() : all.substr(0, head_len_), all.substr(head_len_));
  handed_ = true;
  body_.resize(head_len_);
  fresh_ = true;
  return go;
}

void ResultText::end_row() {
  if (!sink_) return;
  const std::string_view row(body_.data(), body_.size());
  if (!columns_set_) {
    held_.append(row);
    held_.push_back('\n');
  } else {
    if (!held_.empty()) flush_rows();
    sink_->row(columns_text_, row);
  }
  body_.resize(0);
}

// Row texts hold no raw line feed (our writer escapes it).
void ResultText::flush_rows() {
  if (!sink_) return;
  std::string_view rest = held_;
  for (std::size_t nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
    sink_->row(columns_text_, rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  held_.clear();
}

void ResultText::write_value(const core::Json& v) { put_value(body_, v); }

bool member_json(std::string_view text, core::JsonTextWriter& out, std::vector<std::size_t>& members,
                 std::string& decoded) {
  members.clear();
  return Transcoder(text, out, members, decoded).document(nullptr, 1);
}

void ResultText::json_row(std::string_view text) {
  begin_row();
  const std::size_t start = body_.size();
  std::vector<std::string> keys;
  members_.clear();
  Transcoder t(text, body_, members_, decoded_);
  if (!t.document(columns_set_ ? nullptr : &keys)) {
    body_.resize(start);
    put(body_, "null");
  } else if (!columns_set_ && !keys.empty()) {
    set_columns(keys);
  }
  end_row();
}

void ResultText::plan_cells(const std::vector<std::string>& names) {
  keys_.clear();
  emit_.clear();
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string text;
    core::append_json_string(text, names[i]);
    bool seen = false;
    for (std::size_t k = 0; k < keys_.size(); ++k)
      if (keys_[k] == text) {
        emit_[k] = i;
        seen = true;
      }
    if (!seen) {
      keys_.push_back(std::move(text));
      emit_.push_back(i);
    }
  }
}

void ResultText::plan_text_cells(const std::vector<std::string>& names, std::vector<TextCell> kinds) {
  plan_cells(names);
  kinds_ = std::move(kinds);
}

// The server renders a number its JSON cannot hold ("NaN", "Infinity") as a
// string of its text, a boolean as true or false, a json or jsonb value as its
// text, anything else as a string of its text.
bool ResultText::write_text_cell(TextCell kind, std::string_view text) {
  switch (kind) {
    case TextCell::string: core::append_json_string(body_, text); return true;
    case TextCell::boolean: put(body_, text == "t" ? "true" : "false"); return true;
    case TextCell::json: return member_json(text, body_, members_, decoded_);
    case TextCell::number: {
      std::size_t p = 0;
      if (read_json_number(text, p) && p == text.size())
        put_number(body_, text);
      else
        core::append_json_string(body_, text);
      return true;
    }
  }
  return false;
}

void ResultText::columns(const std::vector<std::string>& names) {
  std::vector<std::string> texts;
  for (const auto& n : names) {
    std::string t;
    core::append_json_string(t, n);
    texts.push_back(std::move(t));
  }
  set_columns(texts);
}

void ResultText::set_columns(const std::vector<std::string>& key_texts) {
  columns_set_ = true;
  columns_text_.clear();  // not = "[": GCC 12 then warns of an overlapping copy
  columns_text_ += '[';
  for (std::size_t i = 0; i < key_texts.size(); ++i) {
    if (i) columns_text_ += ',';
    columns_text_ += key_texts[i];
  }
  columns_text_ += ']';
  put_head();
}

// The rows go in first, since a row gives the columns; the head is put before
// them as soon as they are known, when normally one row stands before it.
void ResultText::put_head() {
  if (!sink_) {
    const std::string head = "{\"columns\":" + columns_text_ + ",\"rows\":[";
    body_.prepend(head);
    head_len_ = head.size();
  }
  head_done_ = true;
}

core::Json ResultText::finish(std::optional<std::uint64_t> affected, std::optional<std::int64_t> total) && {
  return core::json_text(std::move(*this).finish_text(affected, total));
}

std::string_view ResultText::rows_text() {
  if (!head_done_) put_head();
  return std::string_view(body_.data(), body_.size()).substr(head_len_);
}

// The text after the rows, but for the closing brace.
void ResultText::put_tail(std::optional<std::uint64_t> affected, std::optional<std::int64_t> total) {
  if (!head_done_) put_head();
  put(body_, "],\"affected\":");
  if (affected)
    put_integer(body_, *affected);
  else
    put(body_, "null");
  put(body_, ",\"total\":");
  if (total)
    put_integer(body_, *total);
  else
    put(body_, "null");
}

core::JsonTextBytes ResultText::finish_text(std::optional<std::uint64_t> affected,
                                            std::optional<std::int64_t> total) && {
  put_tail(affected, total);
  body_.push_back('}');
  return std::move(body_).take();
}

core::JsonTextBytes ResultText::finish_shown(std::optional<std::uint64_t> result_id) && {
  put_tail(std::nullopt, std::nullopt);
  put(body_, ",\"resultId\":");
  if (result_id)
    put_integer(body_, *result_id);
  else
    put(body_, "null");
  body_.push_back('}');
  return std::move(body_).take();
}

QueryResult ResultText::record() && { return read_query_result(std::move(*this).finish(std::nullopt, std::nullopt)); }

QueryResult read_query_result(core::Json&& answer) {
  core::Json j = core::json_value(std::move(answer));
  QueryResult out;
  for (auto& c : j["columns"]) out.columns.push_back(std::move(c.get_ref<std::string&>()));
  out.rows = std::move(j["rows"]);
  if (!j["affected"].is_null()) out.affected = j["affected"].get<std::uint64_t>();
  if (!j["total"].is_null()) out.total = j["total"].get<std::int64_t>();
  return out;
}

}  // namespace db
