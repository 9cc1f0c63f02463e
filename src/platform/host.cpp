#include "platform/host.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>

namespace platform {

std::string utf8_lossy(std::string_view s) {
  static const char kRepl[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned char c = b[i];
    std::size_t len = 0;
    unsigned cp_min = 0;
    if (c < 0x80) {
      // A run of ASCII goes in at once: most cells are nothing else.
      std::size_t end = i + 1;
      while (end < s.size() && b[end] < 0x80) ++end;
      out.append(s.data() + i, end - i);
      i = end;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp_min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp_min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp_min = 0x10000;
    }
    // Maximal valid prefix rule: one replacement per invalid sequence start.
    std::size_t j = 1;
    unsigned cp = len ? (c & (0xFF >> (len + 1))) : 0;
    while (len && j < len && i + j < s.size() && (b[i + j] & 0xC0) == 0x80) {
      unsigned char n = b[i + j];
      if (j == 1) {
        if ((len == 3 && c == 0xE0 && n < 0xA0) || (len == 3 && c == 0xED && n > 0x9F) ||
            (len == 4 && c == 0xF0 && n < 0x90) || (len == 4 && c == 0xF4 && n > 0x8F) || (len == 4 && c > 0xF4))
          break;
      }
      cp = (cp << 6) | (n & 0x3F);
      ++j;
    }
    if (len && j == len && cp >= cp_min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += kRepl;
      i += (len && j > 1) ? j : 1;
    }
  }
  return out;
}

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {0};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return utf8_lossy(buf);
}

std::optional<std::string> machine_id() {
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream f(p);
    std::string id;
    if (f && std::getline(f, id)) {
      while (!id.empty() && (id.back() == ' ' || id.back() == '\r' || id.back() == '\n')) id.pop_back();
      if (!id.empty()) return id;
    }
  }
  return std::nullopt;
}

}  // namespace platform
