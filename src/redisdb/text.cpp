#include "redisdb/text.h"

#include <cstdint>

namespace redisdb {

namespace {

bool is_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of a well-formed sequence of `len` bytes at `p` (no checks
// beyond continuation bytes: anything else is not white space anyway).
bool decode(const unsigned char* p, std::size_t len, std::uint32_t& cp) {
  if (len == 1) {
    cp = p[0];
    return p[0] < 0x80;
  }
  if (len == 2 && (p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
    cp = (std::uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    return true;
  }
  if (len == 3 && (p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
    cp = (std::uint32_t(p[0] & 0x0F) << 12) | (std::uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return true;
  }
  return false;
}

// Bytes of the white space character at the start (front) or end of `s`, or 0.
std::size_t space_at_front(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::uint32_t cp;
    if (decode(b, len, cp)) return is_space(cp) ? len : 0;
  }
  return 0;
}

std::size_t space_at_back(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::uint32_t cp;
    if (decode(b + s.size() - len, len, cp)) return is_space(cp) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
  return s;
}

}  // namespace redisdb

#include <charconv>
#include <cmath>
#include <limits>

namespace redisdb {

namespace {
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<double> parse_float(std::string_view s) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Grammar check, and where the significant digits stand for out-of-range cases.
  std::size_t i = 0, n = body.size();
  std::size_t int_digits = 0, frac_digits = 0;
  long lead = 0;  // decimal exponent of the first non-zero digit, before the exponent part
  bool seen_nonzero = false;
  while (i < n && digit(body[i])) {
    if (body[i] != '0' && !seen_nonzero) seen_nonzero = true;
    if (seen_nonzero) ++lead;
    ++i, ++int_digits;
  }
  if (i < n && body[i] == '.') {
    ++i;
    while (i < n && digit(body[i])) {
      if (!seen_nonzero) {
        --lead;
        if (body[i] != '0') seen_nonzero = true, ++lead;
      }
      ++i, ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  long exp = 0;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (body[i] == '+' || body[i] == '-')) eneg = body[i++] == '-';
    if (i >= n || !digit(body[i])) return std::nullopt;
    while (i < n && digit(body[i])) {
      if (exp < 100000) exp = exp * 10 + (body[i] - '0');
      ++i;
    }
    if (eneg) exp = -exp;
  }
  if (i != n) return std::nullopt;

  double v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + n, v);
  if (ec == std::errc::result_out_of_range) {
    v = (seen_nonzero && lead + exp > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || p != body.data() + n) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace redisdb
