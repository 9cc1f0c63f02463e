// Names and values written into statement text for the session's dialect.
#include <charconv>
#include <cmath>
#include <string>

#include "db/db.h"

namespace db {

namespace {

// Turns names and JSON values into SQL text for one dialect. ident wraps a name in the dialect's
// quote character, while lit picks the form by JSON type: keywords for null and booleans,
// number_text for numbers, and quote_text for strings and for whole objects or arrays. No state is
// shared; the dialect and the backslash flag come from the caller and must match the session that
// runs the text.
void append_doubled(std::string& out, const std::string& s, char q) {
  for (char c : s) {
    out.push_back(c);
    if (c == q) out.push_back(q);
  }
}

std::string quote_text(Dialect d, const std::string& s, bool no_backslash_escapes) {
  std::string out;
  out.reserve(s.size() + 3);
  const bool backslash = s.find('\\') != std::string::npos;
  // The flag plays no part here: a\b becomes E'a\\b', and text without a backslash stays a plain
  // quoted literal.
  if (d == Dialect::postgres) {
    // E'' reads the same whatever standard_conforming_strings is set to.
    if (backslash) out.push_back('E');
    out.push_back('\'');
    for (char c : s) {
      out.push_back(c);
      if (c == '\'' || (backslash && c == '\\')) out.push_back(c);
    }
  } else {
    out.push_back('\'');
    for (char c : s) {
      out.push_back(c);
      // Where backslash is an escape, a single one at the end of the text would swallow the
      // closing quote, hence the doubling.
      if (c == '\'' || (c == '\\' && !no_backslash_escapes)) out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string double_text(double v) {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  if (!std::isfinite(v)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    i = 1;
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < epos; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  int e = 0;
  // from_chars rejects a leading plus sign, so it is stepped over; a minus is left for it to read.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+'), sci.data() + sci.size(), e);
  // Plain notation for these exponents: 1234.5 gives digits 12345 and e 3, so four digits precede
  // the point; 1500 gives 15 and e 3, is padded with two zeros and ends in ".0".
  if (e >= -5 && e <= 15) {
    if (e < 0) {
      out += "0.";
      out.append(std::size_t(-e - 1), '0');
      out += digits;
    } else {
      const std::size_t whole = std::size_t(e) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, whole);
        out.push_back('.');
        out += digits.substr(whole);
      }
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out.push_back('e');
  out.push_back(e < 0 ? '-' : '+');
  out += std::to_string(e < 0 ? -e : e);
  return out;
}

}  // namespace

std::string ident(Dialect d, const std::string& name) {
  const char q = d == Dialect::mysql ? '`' : '"';
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(q);
  append_doubled(out, name, q);
  out.push_back(q);
  return out;
}

std::string number_text(const core::Json& v) {
  if (v.is_number_float()) return double_text(v.get<double>());
  return v.dump();
}

std::string lit(Dialect d, const core::Json& v, bool no_backslash_escapes) {
  switch (v.type()) {
    case core::Json::value_t::null: return "NULL";
    case core::Json::value_t::boolean: return v.get<bool>() ? "TRUE" : "FALSE";
    case core::Json::value_t::number_integer:
    case core::Json::value_t::number_unsigned:
    case core::Json::value_t::number_float: return number_text(v);
    case core::Json::value_t::string: return quote_text(d, v.get_ref<const std::string&>(), no_backslash_escapes);
    // Invalid UTF-8 is replaced during the dump, where the default handler would throw.
    default: return quote_text(d, v.dump(-1, ' ', false, core::Json::error_handler_t::replace), no_backslash_escapes);
  }
}

}  // namespace db
