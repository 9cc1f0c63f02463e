// UTF-8, one decoder for every reader: well-formed as Unicode defines it (no
// overlong form, no surrogate, nothing past U+10FFFF; a NUL byte is a
// character like any other), and the two rules by which a reader replaces
// what is not. Below core, with no library of its own; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace platform::utf8 {

// The length (1 to 4) of the well-formed sequence `s` starts with, or 0 when
// it starts with none (or is empty). Then `bad` is the length of the maximal
// subpart there, at least 1: the longest start of a well-formed sequence, or
// the one byte that starts none.
inline std::size_t sequence(std::string_view s, std::size_t& bad) {
  const auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c = at(0);
  bad = 1;
  if (s.empty()) return 0;
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  else
    return 0;
  if (at(1) < lo || at(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if ((at(i) & 0xC0) != 0x80) {
      bad = i;
      return 0;
    }
  }
  return n;
}

// The code point of the well-formed sequence of `n` bytes `s` starts with.
inline char32_t decode(std::string_view s, std::size_t n) {
  const auto b = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(s[i])); };
  if (n == 1) return b(0);
  char32_t c = b(0) & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (b(i) & 0x3F);
  return c;
}

// The character `s` starts with and its byte length; a byte that starts no
// well-formed sequence is one character of its own (its byte value), so a
// reader that steps through any text always moves on.
inline std::pair<char32_t, std::size_t> next(std::string_view s) {
  std::size_t bad = 0;
  const std::size_t n = sequence(s, bad);
  if (n == 0) return {char32_t(static_cast<unsigned char>(s[0])), 1};
  return {decode(s, n), n};
}

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF).
inline void append(std::string& out, char32_t c) {
  const auto put = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6)), put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12)), put(0x80 | ((c >> 6) & 0x3F)), put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18)), put(0x80 | ((c >> 12) & 0x3F)), put(0x80 | ((c >> 6) & 0x3F)), put(0x80 | (c & 0x3F));
  }
}

// The length of the longest well-formed prefix of `s`.
std::size_t valid_prefix(std::string_view s);
inline bool valid(std::string_view s) { return valid_prefix(s) == s.size(); }

// How a reader replaces what is not well-formed, each time by U+FFFD.
enum class Replace {
  // One per maximal subpart, Unicode's recommended practice: replies,
  // answers and texts shown as they came.
  subpart,
  // The same, except that a C0 or C1 byte and the continuation byte after it
  // are one (an overlong pair): the rule the host's texts, file and folder
  // names were always read by. The names kept in the sync index and sent to
  // the service were made with it, so it stays.
  pair,
};

// `s` with what is not well-formed replaced by U+FFFD by `rule`.
std::string lossy(std::string_view s, Replace rule);

}  // namespace platform::utf8
