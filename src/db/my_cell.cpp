/*
 * Turns one fetched MySQL value into its JSON form. A column passes through here twice:
 * my_buffer_type picks the buffer its cells are fetched into, and my_cell later reads the matching
 * MyCell member, so a type moved in one switch has to be moved in the other. Decimals, dates, bit
 * fields and byte strings go through small formatting helpers. No state is kept and no error is
 * reported: a value without a JSON form, such as a NaN or a cell of an unlisted type, comes out as
 * null.
 */
#include "db/my_cell.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "db/row_json.h"
#include "platform/host.h"

namespace db {

namespace {

constexpr int kJsonType = 245;           // MySQL 8's JSON column type code
constexpr unsigned kBinaryCharset = 63;  // "binary": the column holds bytes

// Whole milliseconds get three digits and anything finer gets six: 500000 gives ".500", 1234 gives
// ".001234", and 0 gives nothing, not even the point.
std::string fraction(unsigned long us) {
  if (us == 0) return {};
  if (us % 1000 == 0) return fmt::format(".{:03}", us / 1000);
  return fmt::format(".{:06}", us);
}

std::string date_text(const MYSQL_TIME& t) { return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day); }

std::string time_text(const MYSQL_TIME& t) {
  // A TIME may exceed a day and arrives with the whole days split off, so they are folded back
  // into the hours: 1 day and 10 hours print as 34.
  const unsigned long hours = static_cast<unsigned long>(t.day) * 24 + t.hour;
  return fmt::format("{}{:02}:{:02}:{:02}{}", t.neg ? "-" : "", hours, t.minute, t.second, fraction(t.second_part));
}

std::string hex_upper(std::string_view b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  out.reserve(b.size() * 2);
  // Where char is signed, a byte from 0x80 up would shift to a negative index into the digits;
  // unsigned char prevents that.
  for (unsigned char c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

}  // namespace

std::string bytea_text(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out = "\\x";
  out.reserve(2 + b.size() * 2);
  for (unsigned char c : b) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

namespace {

// The types whose cells are the server's string bytes (JSON aside).
bool string_type(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: return true;
    default: return false;
  }
}

}  // namespace

bool shows_bytes(const MYSQL_FIELD& f) { return f.charsetnr == kBinaryCharset && string_type(f.type); }

enum_field_types my_buffer_type(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: return MYSQL_TYPE_LONGLONG;
    case MYSQL_TYPE_FLOAT: return MYSQL_TYPE_FLOAT;
    case MYSQL_TYPE_DOUBLE: return MYSQL_TYPE_DOUBLE;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    // One marker for all temporal types: bind_column in db/my_conn.cpp recognises it and binds the
    // field's own type instead.
    case MYSQL_TYPE_TIME: return MYSQL_TYPE_DATETIME;
    default: return MYSQL_TYPE_BLOB;
  }
}

std::string decimal_text(std::string_view s) {
  bool neg = false;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  std::string digits;
  std::size_t scale = 0;
  bool frac = false;
  for (; i < s.size(); ++i) {
    if (s[i] == '.') {
      frac = true;
      continue;
    }
    if (s[i] < '0' || s[i] > '9') break;
    if (frac) ++scale;
    if (digits.empty() && s[i] == '0') continue;
    digits.push_back(s[i]);
  }
  // Zeros that were stripped from the front but lie after the point still count
  // in the scale; `digits` holds the significant digits down to the last place.
  if (digits.empty()) return "0";
  const std::size_t n = digits.size();
  std::string out = neg ? "-" : "";
  // More than five zeros right after the point switch to an exponent. "0.00000012" has digits "12"
  // and scale 8, so 8 - 2 = 6 zeros give "1.2E-7", while "0.000001" has five and stays plain.
  if (scale > n && scale - n > 5) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out += fmt::format("E-{}", scale + 1 - n);
    return out;
  }
  if (scale == 0) return out + digits;
  // "12.50" has digits "1250" and scale 2, so the point goes before the last two; trailing zeros
  // are kept.
  if (scale < n) return out + digits.substr(0, n - scale) + "." + digits.substr(n - scale);
  // "0.05" has digits "5" and scale 2, so one zero is put back after the point.
  return out + "0." + std::string(scale - n, '0') + digits;
}

core::Json my_cell(const MYSQL_FIELD& f, const MyCell& c) {
  if (c.null) return nullptr;
  const bool is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
  // Switched on as an int so that kJsonType, a plain number, can stand beside the library's
  // enumerators.
  switch (static_cast<int>(f.type)) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
      if (is_unsigned) return integer_value(static_cast<std::uint64_t>(c.i));
      return integer_value(c.i);
    case MYSQL_TYPE_YEAR: return integer_value(c.i);
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return decimal_text(c.bytes);
    case MYSQL_TYPE_FLOAT:
      // JSON has no infinity or NaN.
      if (!std::isfinite(c.f)) return nullptr;
      return static_cast<double>(c.f);
    case MYSQL_TYPE_DOUBLE:
      if (!std::isfinite(c.d)) return nullptr;
      return c.d;
    case MYSQL_TYPE_BIT: {
      // The server sends the bits big-endian, in (length + 7) / 8 bytes.
      std::uint64_t v = 0;
      // Bytes 0x01 0x02 give (1 << 8) | 2 = 258.
      for (unsigned char b : c.bytes) v = (v << 8) | b;
      if (f.length == 1) return v != 0;
      return integer_value(v);
    }
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return fmt::format("{} {:02}:{:02}:{:02}{}", date_text(c.t), c.t.hour, c.t.minute, c.t.second,
                         fraction(c.t.second_part));
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return date_text(c.t);
    case MYSQL_TYPE_TIME: return time_text(c.t);
    // A value under 4 bytes is printed whole, since substr(4) would throw on it.
    case MYSQL_TYPE_GEOMETRY:
      // Stored as a 4-byte SRID followed by the WKB.
      return hex_upper(c.bytes.size() >= 4 ? c.bytes.substr(4) : c.bytes);
    case kJsonType: return platform::utf8_lossy(c.bytes);
    default:
      if (!string_type(f.type)) return nullptr;
      // BINARY, VARBINARY and BLOB hold bytes, not text: shown as PostgreSQL shows bytea.
      if (shows_bytes(f)) return bytea_text(c.bytes);
      return platform::utf8_lossy(c.bytes);
  }
}

}  // namespace db
