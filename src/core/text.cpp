#include "core/text.h"

#include <fmt/format.h>

#include "platform/utf8.h"

namespace core {

namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The byte length of the White_Space character that `s` starts with, or 0. Every
// such character takes at most three bytes.
std::size_t space_at_front(std::string_view s) {
  std::size_t bad = 0;
  const std::size_t n = platform::utf8::sequence(s, bad);
  return n != 0 && is_space(platform::utf8::decode(s, n)) ? n : 0;
}

// The same for the character that `s` ends with.
std::size_t space_at_back(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const auto b = static_cast<unsigned char>(s[s.size() - len]);
    if (!continuation(b)) return space_at_front(s.substr(s.size() - len)) == len ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
  return s;
}

bool valid_utf8(std::string_view s) { return platform::utf8::valid(s); }

std::string percent_encode(std::string_view s, std::string_view keep) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved || (c != '\0' && keep.find(static_cast<char>(c)) != std::string_view::npos))
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace core
