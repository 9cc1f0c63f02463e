// White space by the Unicode White_Space property, in UTF-8 texts; well-formed
// UTF-8; hexadecimal digits; the percent-encoding of URL parts.
#pragma once

#include <string>
#include <string_view>

namespace core {

// The code point has the White_Space property.
constexpr bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `s` without White_Space characters at either end. Bytes that are not
// well-formed UTF-8 are never white space and stop the trimming.
std::string_view trim_space(std::string_view s);
inline bool is_blank(std::string_view s) { return trim_space(s).empty(); }

// The value of one hexadecimal digit (either case), or -1.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF
// (a NUL byte is a character like any other).
bool valid_utf8(std::string_view s);

// `s` with every byte outside A-Z a-z 0-9 - . _ ~ and `keep` as %XX (upper-case
// hex): a query component or path segment as it is, with `keep` the delimiters
// that may stay unencoded there.
std::string percent_encode(std::string_view s, std::string_view keep = {});

}  // namespace core
