/*
 * Parses one JSON text by recursive descent into core::Json, keeping a number that would lose
 * digits as a string of its original characters. Reader holds the one cursor that each step moves
 * forward; value() picks a method by the first character, and object() and array() call back into
 * it one level deeper. Number tokens pass from read_json_number to number_value, which takes the
 * integer or the double path by the token's form. A failure at any depth returns false up to
 * document(), which then gives no value.
 */
#include "db/row_json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace db {

// Follows the JSON grammar, so "-", "1." and "1e" give none, with p left where the scan stopped.
// For "01" the token is just "0"; Reader then meets the 1 and refuses the text.
std::optional<std::string_view> read_json_number(std::string_view s, std::size_t& p) {
  const std::size_t start = p;
  auto digit = [&] { return p < s.size() && s[p] >= '0' && s[p] <= '9'; };
  if (p < s.size() && s[p] == '-') ++p;
  if (!digit()) return std::nullopt;
  if (s[p] == '0') {
    ++p;
  } else {
    while (digit()) ++p;
  }
  if (p < s.size() && s[p] == '.') {
    ++p;
    if (!digit()) return std::nullopt;
    while (digit()) ++p;
  }
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    if (!digit()) return std::nullopt;
    while (digit()) ++p;
  }
  return s.substr(start, p - start);
}

namespace {

// A decimal as 0.DIGITS × 10^exp, digits without leading or trailing zeros.
struct Decimal {
  bool neg = false;
  std::string digits;
  std::int64_t exp = 0;
  // Zero has no digits, so its sign and exponent are ignored: -0.0 equals 0e5.
  bool operator==(const Decimal& o) const {
    if (digits.empty() || o.digits.empty()) return digits.empty() && o.digits.empty();
    return neg == o.neg && digits == o.digits && exp == o.exp;
  }
};

// `point` counts the digits before the decimal point, or goes negative for zeros right after it:
// 0.00120 gives digits 12 with exp -2, and 120 gives digits 12 with exp 3.
Decimal normalise(std::string_view t) {
  Decimal d;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) d.neg = t[i++] == '-';
  std::int64_t point = 0;
  bool seen_point = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      seen_point = true;
      continue;
    }
    if (d.digits.empty() && t[i] == '0') {
      if (seen_point) --point;
      continue;
    }
    d.digits.push_back(t[i]);
    if (!seen_point) ++point;
  }
  std::int64_t e = 0;
  if (i < t.size()) {
    ++i;
    bool eneg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) eneg = t[i++] == '-';
    // The cap keeps a very long exponent from overflowing the int64.
    for (; i < t.size(); ++i) e = std::min<std::int64_t>(e * 10 + (t[i] - '0'), 1'000'000'000);
    if (eneg) e = -e;
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  d.exp = point + e;
  return d;
}

bool double_is_exact(double v, std::string_view token) {
  if (!std::isfinite(v)) return false;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return normalise(std::string_view(buf, r.ptr - buf)) == normalise(token);
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::optional<core::Json> document() {
    core::Json v;
    if (!value(v, 0)) return std::nullopt;
    ws();
    // Anything but white space after the value makes the whole text invalid.
    if (p_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\t' || s_[p_] == '\r')) ++p_;
  }
  bool lit(std::string_view w) {
    if (s_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  bool value(core::Json& out, int depth) {
    // Bounds the recursion, and with it the stack: the outermost value has depth 0, and one at
    // depth 513 fails the parse.
    if (depth > 512) return false;
    ws();
    if (p_ >= s_.size()) return false;
    switch (s_[p_]) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': {
        std::string str;
        if (!string(str)) return false;
        out = std::move(str);
        return true;
      }
      case 't': out = true; return lit("true");
      case 'f': out = false; return lit("false");
      case 'n': out = nullptr; return lit("null");
      default: return number(out);
    }
  }

  bool object(core::Json& out, int depth) {
    ++p_;
    out = core::Json::object();
    auto& obj = out.get_ref<core::Json::object_t&>();
    ws();
    if (p_ < s_.size() && s_[p_] == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      ws();
      std::string key;
      // A comma leads back here and demands another key, so {"a":1,} is refused.
      if (p_ >= s_.size() || s_[p_] != '"' || !string(key)) return false;
      ws();
      if (p_ >= s_.size() || s_[p_++] != ':') return false;
      core::Json v;
      if (!value(v, depth + 1)) return false;
      // A repeated key keeps its first place and takes the last value.
      // ordered_map::emplace takes the key by reference and moves the value only when it inserts.
      auto [it, inserted] = obj.emplace(key, std::move(v));
      if (!inserted) it->second = std::move(v);  // NOLINT(bugprone-use-after-move)
      ws();
      if (p_ >= s_.size()) return false;
      char c = s_[p_++];
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  bool array(core::Json& out, int depth) {
    ++p_;
    out = core::Json::array();
    auto& arr = out.get_ref<core::Json::array_t&>();
    ws();
    if (p_ < s_.size() && s_[p_] == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      core::Json v;
      if (!value(v, depth + 1)) return false;
      arr.push_back(std::move(v));
      ws();
      if (p_ >= s_.size()) return false;
      char c = s_[p_++];
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  bool string(std::string& out) { return read_json_string(s_, p_, out); }

  bool number(core::Json& out) {
    auto token = read_json_number(s_, p_);
    if (!token) return false;
    out = number_value(*token);
    return true;
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

}  // namespace

core::Json integer_value(std::int64_t v) {
  if (v >= 0) return integer_value(static_cast<std::uint64_t>(v));
  // Negates v + 1 because the negated INT64_MIN does not fit an int64; for -5 this gives 4 + 1 =
  // 5.
  if (static_cast<std::uint64_t>(-(v + 1)) + 1 > kMaxSafeInteger) return std::to_string(v);
  return v;
}

core::Json integer_value(std::uint64_t v) {
  // 9007199254740991 stays a number; 9007199254740992 becomes a string.
  if (v > kMaxSafeInteger) return std::to_string(v);
  return v;
}

core::Json number_value(std::string_view t) {
  const bool integral = t.find_first_of(".eE") == std::string_view::npos;
  if (integral) {
    if (!t.empty() && t[0] == '-') {
      std::int64_t v;
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return integer_value(v);
    } else {
      std::uint64_t v;
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return integer_value(v);
    }
    // An integer beyond 64 bits makes from_chars fail and keeps its digits as text.
    return std::string(t);
  }
  double d = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  // A token out of a double's range, such as 1e400, fails the first test and stays a string.
  if (r.ec == std::errc() && r.ptr == t.data() + t.size() && double_is_exact(d, t)) return d;
  return std::string(t);
}

std::optional<core::Json> read_row_json(std::string_view text) { return Reader(text).document(); }

}  // namespace db
