/*
 * Reads numbers strictly and lowers ASCII letters, both independent of the locale. parse_float
 * checks the grammar itself, leaves the conversion to std::from_chars, and uses what it noted
 * about the digits to settle results that do not fit a double.
 */
#include "redisdb/text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace redisdb {

namespace {
// Only `a` is folded, so `b` must be given in lower case.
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
      // Zeros right after the point lower `lead`; the first non-zero digit undoes its own step. So
      // "12.5" gives 2, "0.5" gives 0 and "0.05" gives -1.
      if (!seen_nonzero) {
        --lead;
        if (body[i] != '0') seen_nonzero = true, ++lead;
      }
      ++i, ++frac_digits;
    }
  }
  // Refuses "", "." and "e5", which have no digit before the exponent.
  if (int_digits + frac_digits == 0) return std::nullopt;
  long exp = 0;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (body[i] == '+' || body[i] == '-')) eneg = body[i++] == '-';
    if (i >= n || !digit(body[i])) return std::nullopt;
    while (i < n && digit(body[i])) {
      // Growth stops at six digits, so `exp` cannot overflow; the digits after that are still
      // consumed and checked.
      if (exp < 100000) exp = exp * 10 + (body[i] - '0');
      ++i;
    }
    if (eneg) exp = -exp;
  }
  if (i != n) return std::nullopt;

  double v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + n, v);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow alike and leaves `v` unset. The magnitude decides:
    // "1e400" has 1 + 400 > 0 and becomes infinity, "1e-400" has 1 - 400 and becomes zero.
    v = (seen_nonzero && lead + exp > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || p != body.data() + n) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace redisdb
