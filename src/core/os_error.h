// The display text of an operating-system error: "{message} (os error {code})".
#pragma once

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace core {

inline std::string os_error(int code) {
  char buf[256];
  // GNU strerror_r may return a static text instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, code);
}

inline std::string last_os_error() { return os_error(errno); }

}  // namespace core
