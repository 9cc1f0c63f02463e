#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace platform::utf8 {

std::size_t valid_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII eight bytes at a time: most text is.
    if (s.size() - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t bad = 0;
    const std::size_t n = sequence(s.substr(i), bad);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

std::string lossy(std::string_view s, Replace rule) {
  std::size_t i = valid_prefix(s);
  if (i == s.size()) return std::string(s);
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size() + 16);
  out.append(s.substr(0, i));
  while (i < s.size()) {
    // At a sequence that is not well-formed: one replacement, then the
    // well-formed run after it as it is.
    const std::string_view rest = s.substr(i);
    std::size_t bad = 0;
    sequence(rest, bad);
    const auto lead = static_cast<unsigned char>(rest[0]);
    if (rule == Replace::pair && (lead == 0xC0 || lead == 0xC1) && rest.size() >= 2 &&
        (static_cast<unsigned char>(rest[1]) & 0xC0) == 0x80)
      bad = 2;
    out.append(kReplacement);
    i += bad;
    const std::size_t run = valid_prefix(s.substr(i));
    out.append(s.substr(i, run));
    i += run;
  }
  return out;
}

}  // namespace platform::utf8
