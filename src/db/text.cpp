/*
 * Trims Unicode white space from both ends of UTF-8 text, one code point at a time, and returns a
 * narrower view of the caller's bytes.
 */
#include <cstdint>

#include "db/session.h"

namespace db {

namespace {

bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at s[i] and its length; a stray byte counts as itself.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (i + n > s.size()) n = 1;
  if (n == 1) return {b, 1};
  // Keeps the lead byte's payload bits: for E3 80 80 the mask is 0x0F, and the loop yields U+3000.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  while (!s.empty()) {
    auto [c, n] = decode(s, 0);
    if (!white(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Steps back to the lead byte; the last byte of C3 A0 (à) read alone would pass for the white
    // space U+00A0.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    auto [c, n] = decode(s, start);
    if (start + n != s.size() || !white(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace db
