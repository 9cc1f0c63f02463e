#include "db/result_csv.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/json_text.h"
#include "db/row_json.h"
#include "platform/utf8.h"

namespace db {

namespace {

// Keys a script engine orders first, by value, in every object it builds.
constexpr std::uint64_t kMaxArrayIndex = 4294967294;

bool is_array_index(std::string_view key_text) {
  const std::string_view k = key_text.substr(1, key_text.size() - 2);
  if (k.empty() || k.size() > 10 || (k.size() > 1 && k[0] == '0')) return false;
  std::uint64_t v = 0;
  for (char c : k) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + std::uint64_t(c - '0');
  }
  return v <= kMaxArrayIndex;
}

std::uint64_t index_value(std::string_view key_text) {
  std::uint64_t v = 0;
  for (char c : key_text.substr(1, key_text.size() - 2)) v = v * 10 + std::uint64_t(c - '0');
  return v;
}

// Whether a token a double cannot hold (out of range) overflowed rather than
// underflowed: the decimal exponent of its first significant digit is above zero.
bool overflows(std::string_view t) {
  const std::size_t e_at = std::min(t.find_first_of("eE"), t.size());
  const std::string_view mantissa = t.substr(t[0] == '-' ? 1 : 0, e_at - (t[0] == '-' ? 1 : 0));
  const std::size_t dot = std::min(mantissa.find('.'), mantissa.size());
  const std::string_view whole = mantissa.substr(0, dot);
  const std::size_t lead = std::min(whole.find_first_not_of('0'), whole.size());
  std::int64_t mag = std::int64_t(whole.size() - lead);
  if (mag == 0 && dot < mantissa.size()) {
    const std::string_view frac = mantissa.substr(dot + 1);
    mag = -std::int64_t(std::min(frac.find_first_not_of('0'), frac.size()));
  }
  std::int64_t e = 0;
  std::size_t i = e_at + 1;
  const bool neg = i < t.size() && t[i] == '-';
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  for (; i < t.size() && e < 1000000; ++i) e = e * 10 + (t[i] - '0');
  return mag + (neg ? -e : e) > 0;
}

double number_of(std::string_view t) {
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    const bool neg = t[0] == '-';
    v = overflows(t) ? HUGE_VAL : 0.0;
    if (neg) v = -v;
  }
  return v;
}

// Number::toString of the script engine: the shortest digits that give the
// double back, plain up to 21 integer digits and down to 1e-7, else exponent form.
template <class Out>
void append_script_number(Out& out, double v) {
  if (std::isnan(v)) return out.append("NaN"), void();
  if (v == 0) return out.push_back('0');
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  if (std::isinf(v)) return out.append("Infinity"), void();
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, std::size_t(r.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::array<char, 20> digits{};
  std::size_t k = 0;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits[k++] = c;
  int exp = 0;
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  const int n = exp + 1;
  const std::string_view d(digits.data(), k);
  if (int(k) <= n && n <= 21) {
    out.append(d);
    out.append(std::size_t(n) - k, '0');
  } else if (0 < n && n <= 21) {
    out.append(d.substr(0, std::size_t(n)));
    out.push_back('.');
    out.append(d.substr(std::size_t(n)));
  } else if (-6 < n && n <= 0) {
    out.append("0.");
    out.append(std::size_t(-n), '0');
    out.append(d);
  } else {
    out.push_back(d[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(d.substr(1));
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    out.append(std::to_string(std::abs(n - 1)));
  }
}

// An integer of up to 15 digits is printed as it is written (but "-0").
bool plain_integer(std::string_view t) {
  const std::string_view d = t.substr(t[0] == '-' ? 1 : 0);
  if (d.empty() || d.size() > 15 || (d.size() > 1 && d[0] == '0')) return false;
  for (char c : d)
    if (c < '0' || c > '9') return false;
  return d != "0" || t.size() == 1;
}

template <class Out>
void append_page_number(Out& out, std::string_view token) {
  if (plain_integer(token)) return out.append(token), void();
  append_script_number(out, number_of(token));
}

// A cursor over our own compact JSON text.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  std::size_t pos() const { return p_; }
  std::string_view from(std::size_t b) const { return s_.substr(b, p_ - b); }
  char peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }
  bool eat(std::string_view w) {
    if (s_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  // The string token at the cursor (its opening quote).
  bool skip_string() {
    ++p_;
    while (p_ < s_.size()) {
      const char c = s_[p_++];
      if (c == '"') return true;
      if (c == '\\') ++p_;
    }
    return false;
  }
  // A number or a literal: up to the next delimiter.
  bool skip_scalar() {
    const std::size_t b = p_;
    while (p_ < s_.size() && s_[p_] != ',' && s_[p_] != '}' && s_[p_] != ']' && s_[p_] != ':') ++p_;
    return p_ > b;
  }
  bool skip_value() {
    const char c = peek();
    if (c == '"') return skip_string();
    if (c != '{' && c != '[') return skip_scalar();
    int depth = 0;
    while (p_ < s_.size()) {
      const char ch = s_[p_];
      if (ch == '"') {
        if (!skip_string()) return false;
        continue;
      }
      ++p_;
      if (ch == '{' || ch == '[') {
        ++depth;
      } else if (ch == '}' || ch == ']') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

 private:
  std::string_view s_;
  std::size_t p_ = 0;
};

// An object or array written back as the page's JSON.stringify writes what its
// JSON.parse made of it: strings and literals as they are (our writer escapes
// as it does), numbers as it prints them, array-index keys first by value.
class Restringify {
 public:
  explicit Restringify(std::string& out) : out_(out) {}

  bool value(Cursor& c) {
    const std::size_t b = c.pos();
    switch (c.peek()) {
      case '"':
        if (!c.skip_string()) return false;
        out_.append(c.from(b));
        return true;
      case '[': return array(c);
      case '{': return object(c);
      case 't':
      case 'f':
      case 'n':
        if (!c.skip_scalar()) return false;
        out_.append(c.from(b));
        return true;
      default: {
        if (!c.skip_scalar()) return false;
        const std::string_view token = c.from(b);
        if (plain_integer(token)) return out_.append(token), true;
        const double v = number_of(token);
        if (std::isfinite(v))
          append_script_number(out_, v);
        else
          out_.append("null");
        return true;
      }
    }
  }

 private:
  bool array(Cursor& c) {
    c.eat('[');
    out_.push_back('[');
    if (c.eat(']')) return out_.push_back(']'), true;
    for (;;) {
      if (!value(c)) return false;
      if (c.eat(']')) return out_.push_back(']'), true;
      if (!c.eat(',')) return false;
      out_.push_back(',');
    }
  }

  bool object(Cursor& c) {
    c.eat('{');
    const std::size_t open = out_.size();
    out_.push_back('{');
    if (c.eat('}')) return out_.push_back('}'), true;
    const std::size_t base = members_.size();
    bool indexed = false;
    for (;;) {
      const std::size_t kb = c.pos();
      if (c.peek() != '"' || !c.skip_string()) return false;
      const std::string_view key = c.from(kb);
      indexed = indexed || is_array_index(key);
      if (members_.size() > base) out_.push_back(',');
      members_.push_back(out_.size());
      out_.append(key);
      if (!c.eat(':')) return false;
      out_.push_back(':');
      if (!value(c)) return false;
      members_.push_back(out_.size());
      if (c.eat('}')) break;
      if (!c.eat(',')) return false;
    }
    if (indexed) reorder(open, base);
    members_.resize(base);
    out_.push_back('}');
    return true;
  }

  // Rare: the members rewritten with the array-index keys first, by value.
  void reorder(std::size_t open, std::size_t base) {
    struct Member {
      std::string_view text, key;
      bool index;
      std::uint64_t value;
    };
    std::vector<Member> ms;
    for (std::size_t i = base; i < members_.size(); i += 2) {
      const std::string_view text(out_.data() + members_[i], members_[i + 1] - members_[i]);
      Cursor k(text);
      k.skip_string();
      const std::string_view key = k.from(0);
      const bool index = is_array_index(key);
      ms.push_back({text, key, index, index ? index_value(key) : 0});
    }
    std::stable_sort(ms.begin(), ms.end(), [](const Member& a, const Member& b) {
      if (a.index != b.index) return a.index;
      return a.index && a.value < b.value;
    });
    std::string rebuilt;
    for (const auto& m : ms) {
      if (!rebuilt.empty()) rebuilt.push_back(',');
      rebuilt.append(m.text);
    }
    out_.resize(open + 1);
    out_.append(rebuilt);
  }

  std::string& out_;
  std::vector<std::size_t> members_;
};

// CSV cells written straight as the JSON string that carries them: a cell is
// put between double quotes, each doubled, when it holds a double quote, a
// comma, a line feed or a carriage return (a reader ends a record at either),
// and the whole is escaped as the JSON writer escapes.

// A JSON string token of our writer: its escapes are already the ones the
// answer needs, a double quote inside is `\"` and a line feed `\n`.
template <class Out>
void put_string(Out& out, std::string_view token) {
  const std::string_view in = token.substr(1, token.size() - 2);
  bool quote = false;
  for (std::size_t i = 0; i < in.size() && !quote; ++i) {
    if (in[i] == ',') quote = true;
    if (in[i] == '\\') {
      ++i;
      quote = in[i] == '"' || in[i] == 'n' || in[i] == 'r';
    }
  }
  if (!quote) return out.append(in), void();
  out.append("\\\"");
  std::size_t run = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') continue;
    if (in[i + 1] == '"') {
      out.append(in.substr(run, i + 2 - run));
      out.append("\\\"");
      run = i + 2;
    }
    ++i;
  }
  out.append(in.substr(run));
  out.append("\\\"");
}

// Plain text without control characters (an object's or array's JSON).
template <class Out>
void put_text(Out& out, std::string_view t) {
  const bool quote = t.find_first_of("\",") != std::string_view::npos;
  if (quote) out.append("\\\"");
  std::size_t run = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '"' && t[i] != '\\') continue;
    out.append(t.substr(run, i - run));
    out.append(t[i] == '"' ? "\\\"\\\"" : "\\\\");
    run = i + 1;
  }
  out.append(t.substr(run));
  if (quote) out.append("\\\"");
}

// One cell from its value text; false when an object or array is unreadable.
template <class Out>
bool put_value(Out& out, std::string& scratch, std::string_view v) {
  switch (v[0]) {
    case 'n': return true;
    case 't':
    case 'f': return out.append(v), true;
    case '"': return put_string(out, v), true;
    case '{':
    case '[': {
      scratch.clear();
      Cursor c(v);
      Restringify w(scratch);
      if (!w.value(c)) return false;
      put_text(out, scratch);
      return true;
    }
    default:
      // String(number): the page prints non-finite numbers as words.
      append_page_number(out, v);
      return true;
  }
}

// The CSV text (its opening quote written) as the answer.
core::Result<core::Json> csv_answer(core::JsonTextWriter&& out, bool ok) {
  if (!ok) return core::fail(core::Code::corrupt, "encountered unexpected or invalid data: a row is not readable");
  out.push_back('"');
  return core::json_text(std::move(out).take());
}

// An ASCII text as put_string writes the token our writer makes of it, in one
// pass; false (nothing written) for a text with any other byte.
template <class Out>
bool put_ascii_text(Out& out, std::string_view t) {
  bool quote = false;
  for (char ch : t) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return false;
    quote = quote || c == '"' || c == ',' || c == '\n' || c == '\r';
  }
  static const char* hex = "0123456789abcdef";
  if (quote) out.append("\\\"");
  std::size_t run = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(t.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\"\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(t.substr(run));
  if (quote) out.append("\\\"");
  return true;
}

// An array of small integers and nulls, nested at most twice, written without
// spaces ("[1,null,3]", "[[1,2],[3,4]]"): the page writes it back as it is.
bool plain_int_array(std::string_view t, std::size_t& p, int depth) {
  if (depth > 2 || p >= t.size() || t[p] != '[') return false;
  if (++p < t.size() && t[p] == ']') return ++p, true;
  for (;;) {
    if (p >= t.size()) return false;
    if (t[p] == '[') {
      if (!plain_int_array(t, p, depth + 1)) return false;
    } else if (t.substr(p, 4) == "null") {
      p += 4;
    } else {
      const std::size_t b = p;
      while (p < t.size() && ((t[p] >= '0' && t[p] <= '9') || t[p] == '-')) ++p;
      if (p == b || !plain_integer(t.substr(b, p - b))) return false;
    }
    if (p >= t.size()) return false;
    if (t[p] == ']') return ++p, true;
    if (t[p++] != ',') return false;
  }
}

// The forms of the server's JSON that need no rewriting, written as put_value
// writes what the row reader makes of them: a string of plain ASCII without
// escapes (dates, times, enums...) and plain integer arrays. False for the rest.
template <class Out>
bool put_plain_json(Out& out, std::string_view t) {
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    const std::string_view in = t.substr(1, t.size() - 2);
    for (char ch : in) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return put_ascii_text(out, in);
  }
  std::size_t p = 0;
  if (!plain_int_array(t, p, 0) || p != t.size()) return false;
  const bool quote = t.find(',') != std::string_view::npos;
  if (quote) out.append("\\\"");
  out.append(t);
  if (quote) out.append("\\\"");
  return true;
}

// A decimal without exponent of at most 15 significant digits and not below
// 1e-6 is a double that gives them back, and the page prints just them: the
// fraction's trailing zeros and a zero's sign dropped. False for any other text.
template <class Out>
bool put_short_decimal(Out& out, std::string_view t) {
  const bool neg = !t.empty() && t[0] == '-';
  const std::string_view d = t.substr(neg ? 1 : 0);
  const std::size_t dot = std::min(d.find('.'), d.size());
  std::string_view whole = d.substr(0, dot);
  std::string_view frac = dot < d.size() ? d.substr(dot + 1) : std::string_view();
  if (whole.empty() || (whole.size() > 1 && whole[0] == '0') || (dot < d.size() && frac.empty())) return false;
  for (std::string_view part : {whole, frac})
    for (char c : part)
      if (c < '0' || c > '9') return false;
  if (whole == "0") whole = {};
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  std::size_t digits = whole.size() + frac.size();
  if (whole.empty()) {
    const std::size_t zeros = std::min(frac.find_first_not_of('0'), frac.size());
    if (zeros == frac.size()) return out.push_back('0'), true;
    if (zeros > 5) return false;
    digits -= zeros;
  }
  if (digits > 15) return false;
  if (neg) out.push_back('-');
  if (whole.empty()) out.push_back('0');
  out.append(whole);
  if (!frac.empty()) out.push_back('.'), out.append(frac);
  return true;
}

// One field of COPY's text form with its backslash escapes undone.
bool copy_unescape(std::string_view f, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '\\') {
      out.push_back(f[i]);
      continue;
    }
    if (++i >= f.size()) return false;
    const char c = f[i];
    switch (c) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case 'x': {
        unsigned v = 0, n = 0;
        for (; n < 2 && i + 1 < f.size() && std::isxdigit(static_cast<unsigned char>(f[i + 1])); ++n) {
          const char h = f[++i];
          v = v * 16 + unsigned(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        if (n == 0) return false;
        out.push_back(char(v));
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          unsigned v = unsigned(c - '0');
          for (int n = 1; n < 3 && i + 1 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '7'; ++n)
            v = v * 8 + unsigned(f[++i] - '0');
          out.push_back(char(v));
        } else {
          out.push_back(c);
        }
    }
  }
  return true;
}

// The rows text the page sends, read in one pass as JSON.stringify writes it:
// no space outside strings, in strings only its escapes (the short ones, and
// \u00xx in lower case for the other control characters) and valid UTF-8, so
// that a double quote, a comma or a line feed in a cell is seen by put_string
// and the text can be spliced into the answer as it is. Nesting is followed
// on a stack of its own, not by recursion.
class StringifyReader {
 public:
  explicit StringifyReader(std::string_view t) : t_(t) {}

  std::size_t pos() const { return p_; }
  bool eat(char c) {
    if (p_ >= t_.size() || t_[p_] != c) return false;
    ++p_;
    return true;
  }
  bool literal(std::string_view w) {
    if (t_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  // One string token at the cursor.
  bool string() {
    if (!eat('"')) return false;
    for (;;) {
      // the common run: plain ASCII
      while (p_ < t_.size()) {
        const auto c = static_cast<unsigned char>(t_[p_]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++p_;
      }
      if (p_ >= t_.size()) return false;
      const auto c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') return ++p_, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (!utf8()) {
        return false;
      }
    }
  }

  // One value of any kind at the cursor.
  bool value() {
    if (p_ >= t_.size()) return false;
    const char c = t_[p_];
    if (c != '{' && c != '[') return scalar();
    std::vector<char> open;  // '{' or '[' for each level entered
    for (;;) {
      // at the start of a value
      const char v = p_ < t_.size() ? t_[p_] : '\0';
      if (v == '{' || v == '[') {
        ++p_;
        open.push_back(v);
        if (eat(v == '{' ? '}' : ']')) {
          open.pop_back();
        } else {
          if (v == '{' && !(string() && eat(':'))) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // after a value: close what ends here, then on to the next one
      for (;;) {
        if (open.empty()) return true;
        const char o = open.back();
        if (eat(',')) {
          if (o == '{' && !(string() && eat(':'))) return false;
          break;
        }
        if (!eat(o == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

 private:
  bool scalar() {
    if (p_ >= t_.size()) return false;
    switch (t_[p_]) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }
  std::size_t digits() {
    const std::size_t b = p_;
    while (p_ < t_.size() && digit(t_[p_])) ++p_;
    return p_ - b;
  }

  // JSON's number grammar, and a finite value.
  bool number() {
    const std::size_t b = p_;
    eat('-');
    if (eat('0')) {
      if (p_ < t_.size() && digit(t_[p_])) return false;
    } else if (digits() == 0) {
      return false;
    }
    if (eat('.') && digits() == 0) return false;
    bool exp = false;
    if (eat('e') || eat('E')) {
      exp = true;
      if (!eat('+')) eat('-');
      if (digits() == 0) return false;
    }
    const std::string_view n = t_.substr(b, p_ - b);
    if (!exp && n.size() <= 300) return true;
    double v = 0;
    const auto r = std::from_chars(n.data(), n.data() + n.size(), v);
    return r.ec != std::errc::result_out_of_range || !overflows(n);
  }

  bool escape() {
    if (t_.size() - p_ < 2) return false;
    switch (t_[p_ + 1]) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': p_ += 2; return true;
      case 'u': break;
      default: return false;
    }
    if (t_.size() - p_ < 6 || t_.substr(p_ + 2, 2) != "00") return false;
    unsigned v = 0;
    for (char h : t_.substr(p_ + 4, 2)) {
      if (digit(h))
        v = v * 16 + unsigned(h - '0');
      else if (h >= 'a' && h <= 'f')
        v = v * 16 + unsigned(h - 'a' + 10);
      else
        return false;
    }
    if (v >= 0x20 || v == '\b' || v == '\t' || v == '\n' || v == '\f' || v == '\r') return false;
    p_ += 6;
    return true;
  }

  // One well-formed UTF-8 sequence.
  bool utf8() {
    std::size_t bad = 0;
    const std::size_t n = platform::utf8::sequence(t_.substr(p_), bad);
    p_ += n;
    return n != 0;
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

}  // namespace

core::Result<core::Json> rows_csv(const std::vector<std::string>& columns, std::string_view rows) {
  std::string names = "[";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) names.push_back(',');
    core::append_json_string(names, columns[i]);
  }
  names.push_back(']');
  CsvRows csv(rows.size());
  csv.start(names);
  StringifyReader r(rows);
  std::vector<std::string_view> keys, values;
  const auto member = [&] {
    std::size_t b = r.pos();
    if (!r.string()) return false;
    keys.push_back(rows.substr(b, r.pos() - b));
    if (!r.eat(':')) return false;
    b = r.pos();
    if (!r.value()) return false;
    values.push_back(rows.substr(b, r.pos() - b));
    return true;
  };
  // A row is an object or null, its members read once, the cells made from them.
  const auto row = [&] {
    if (r.literal("null")) return csv.members({}, {}, true);
    if (!r.eat('{')) return false;
    keys.clear();
    values.clear();
    if (!r.eat('}')) {
      do {
        if (!member()) return false;
      } while (r.eat(','));
      if (!r.eat('}')) return false;
    }
    return csv.members(keys, values, false);
  };
  bool ok = r.eat('[');
  if (ok && !r.eat(']')) {
    do {
      ok = row();
    } while (ok && r.eat(','));
    ok = ok && r.eat(']');
  }
  if (!ok || r.pos() != rows.size()) return csv_answer(core::JsonTextWriter(), false);
  return std::move(csv).finish();
}

core::Result<core::Json> result_csv(std::string_view body) {
  const std::size_t nl = body.find('\n');
  const auto bad = [] {
    return core::fail(core::Code::invalid_argument,
                      "a result's CSV takes the JSON of its columns, a line feed and the JSON of its rows");
  };
  if (nl == std::string_view::npos) return bad();
  const core::Json names = core::Json::parse(body.substr(0, nl), nullptr, false);
  if (!names.is_array()) return bad();
  std::vector<std::string> columns;
  columns.reserve(names.size());
  for (const auto& n : names) {
    if (!n.is_string()) return bad();
    columns.push_back(n.get<std::string>());
  }
  return rows_csv(columns, body.substr(nl + 1));
}

core::Result<core::Json> kept_rows_csv(std::string_view columns, std::string_view rows) {
  CsvRows csv(rows.size());
  csv.start(columns);
  Cursor c(rows);
  bool ok = c.eat('[');
  if (ok && !c.eat(']')) {
    do {
      const std::size_t b = c.pos();
      ok = c.skip_value();
      if (ok) csv.row(columns, c.from(b));
    } while (ok && c.eat(','));
    ok = ok && c.eat(']');
  }
  if (!ok || c.pos() != rows.size()) return csv_answer(core::JsonTextWriter(), false);
  return std::move(csv).finish();
}

std::string page_number_text(std::string_view token) {
  std::string out;
  append_page_number(out, token);
  return out;
}

CsvRows::CsvRows(std::size_t cap) : out_(answer_room(cap)) { out_.push_back('"'); }

bool CsvRows::header(std::string_view columns) {
  columns_text_ = columns;
  Cursor c(columns_text_);
  if (!c.eat('[')) return false;
  if (c.eat(']')) return true;
  for (;;) {
    const std::size_t b = c.pos();
    if (c.peek() != '"' || !c.skip_string()) return false;
    if (!columns_.empty()) out_.push_back(',');
    columns_.push_back(c.from(b));
    put_string(out_, columns_.back());
    if (c.eat(']')) return true;
    if (!c.eat(',')) return false;
  }
}

bool CsvRows::cells(std::string_view row) {
  Cursor c(row);
  if (c.eat(std::string_view("null"))) return out_.append(columns_.empty() ? 0 : columns_.size() - 1, ','), true;
  if (!c.eat('{')) return false;
  keys_.clear();
  values_.clear();
  if (!c.eat('}')) {
    for (;;) {
      std::size_t b = c.pos();
      if (c.peek() != '"' || !c.skip_string()) return false;
      keys_.push_back(c.from(b));
      if (!c.eat(':')) return false;
      b = c.pos();
      if (!c.skip_value()) return false;
      values_.push_back(c.from(b));
      if (c.eat('}')) break;
      if (!c.eat(',')) return false;
    }
  }
  return put_cells(keys_, values_);
}

bool CsvRows::put_cells(const std::vector<std::string_view>& keys, const std::vector<std::string_view>& values) {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i) out_.push_back(',');
    // Rows hold the columns in order; a name listed twice has one member.
    std::size_t k = i < keys.size() && keys[i] == columns_[i] ? i : 0;
    while (k < keys.size() && keys[k] != columns_[i]) ++k;
    if (k < keys.size() && !put_value(out_, scratch_, values[k])) return false;
  }
  return true;
}

bool CsvRows::members(const std::vector<std::string_view>& keys, const std::vector<std::string_view>& values,
                      bool null_row) {
  if (!ok_) return false;
  out_.append("\\n");
  if (null_row) return out_.append(columns_.empty() ? 0 : columns_.size() - 1, ','), true;
  return ok_ = put_cells(keys, values);
}

void CsvRows::start(std::string_view columns) {
  if (started_) return;
  started_ = true;
  ok_ = header(columns);
}

void CsvRows::row(std::string_view columns, std::string_view row) {
  if (!ok_) return;
  start(columns);
  out_.append("\\n");
  ok_ = ok_ && cells(row);
}

core::Result<core::Json> CsvRows::finish() && { return csv_answer(std::move(out_), ok_); }

CsvCopyRows::CsvCopyRows(const std::vector<std::string>& names, std::vector<CellKind> kinds, std::size_t cap)
    : out_(answer_room(cap)), kinds_(std::move(kinds)) {
  out_.push_back('"');
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) header_.push_back(',');
    scratch_.clear();
    core::append_json_string(scratch_, names[i]);
    put_string(header_, scratch_);
  }
}

bool CsvCopyRows::cell(CellKind kind, std::string_view text) {
  switch (kind) {
    case CellKind::text:
      if (put_ascii_text(out_, text)) return true;
      scratch_.clear();
      core::append_json_string(scratch_, text);
      put_string(out_, scratch_);
      return true;
    case CellKind::number: {
      if (put_short_decimal(out_, text)) return true;
      std::size_t p = 0;
      if (text == "NaN" || text == "Infinity" || text == "-Infinity") return out_.append(text), true;
      if (!read_json_number(text, p) || p != text.size()) return false;
      // As the row reader keeps the server's number and the page prints it.
      const core::Json v = number_value(text);
      if (v.is_number_float()) {
        append_script_number(out_, v.get<double>());
      } else if (v.is_number_integer()) {
        char buf[24];
        auto r = v.is_number_unsigned() ? std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>())
                                        : std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
        out_.append(buf, std::size_t(r.ptr - buf));
      } else {
        out_.append(text);  // digits kept exact, as a string
      }
      return true;
    }
    case CellKind::boolean:
      if (text != "t" && text != "f") return false;
      out_.append(text == "t" ? "true" : "false");
      return true;
    case CellKind::json:
      if (put_plain_json(out_, text)) return true;
      json_.resize(0);
      if (!member_json(text, json_, members_, decoded_)) return refused_ = true;
      return put_value(out_, scratch_, std::string_view(json_.data(), json_.size()));
  }
  return false;
}

bool CsvCopyRows::line(std::string_view line) {
  if (!ok_) return false;
  const std::size_t row_start = out_.size();
  out_.append("\\n");
  refused_ = false;
  std::size_t p = 0;
  for (std::size_t i = 0; i < kinds_.size(); ++i) {
    if (i) {
      if (p >= line.size() || line[p] != '\t') return ok_ = false;
      ++p;
      out_.push_back(',');
    }
    // A tab inside a value is written escaped, so the next one ends the field.
    const std::size_t e = std::min(line.find('\t', p), line.size());
    std::string_view f = line.substr(p, e - p);
    p = e;
    if (f == "\\N") continue;
    if (f.find('\\') != std::string_view::npos) {
      if (!copy_unescape(f, field_)) return ok_ = false;
      f = field_;
    }
    if (!cell(kinds_[i], f)) return ok_ = false;
  }
  if (p != line.size()) return ok_ = false;
  // A value the row reader refuses makes the whole row null there, and the
  // header comes from the first row it reads.
  if (refused_) {
    out_.resize(row_start);
    if (started_) {
      out_.append("\\n");
      out_.append(kinds_.size() - 1, ',');
    } else {
      ++refused_rows_;
    }
    return true;
  }
  if (!started_) {
    started_ = true;
    std::string head = header_;
    for (std::size_t i = 0; i < refused_rows_; ++i) head.append("\\n").append(kinds_.size() - 1, ',');
    out_.insert(row_start, head);
  }
  return true;
}

core::Result<core::Json> CsvCopyRows::finish() && {
  // No row read: no header, and the rows hold no column.
  if (!started_)
    for (std::size_t i = 0; i < refused_rows_; ++i) out_.append("\\n");
  return csv_answer(std::move(out_), ok_);
}

}  // namespace db
