// The display text of an operating-system error: "{message} (os error {code})",
// and the failure it makes, whose code says what kind of error it was.
#pragma once

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "core/result.h"

namespace core {

inline std::string os_error(int code) {
  char buf[256];
  // GNU strerror_r may return a static text instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, code);
}

inline std::string last_os_error() { return os_error(errno); }

// The kind of an errno value; anything not named here is an input/output failure.
inline Code code_of_errno(int e) {
  switch (e) {
    case 0: return Code::other;
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV: return Code::not_found;
    case EACCES:
    case EPERM:
    case EROFS: return Code::denied;
    case EINVAL:
    case EISDIR:
    case ENAMETOOLONG:
    case ELOOP: return Code::invalid_argument;
    case ETIMEDOUT: return Code::timeout;
    case ECANCELED: return Code::cancelled;
    case ECONNREFUSED: return Code::refused;
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    case EPIPE: return Code::network;
    default: return Code::io;
  }
}

// The kind of a system or generic error code (errno values, as std::filesystem
// and the socket layer give them); other categories are other.
inline Code code_of(const std::error_code& ec) {
  const auto& cat = ec.category();
  return cat == std::system_category() || cat == std::generic_category() ? code_of_errno(ec.value()) : Code::other;
}

// The failure of a system call that set `code`, in os_error's words.
inline Error os_failure(int code) { return fail(code_of_errno(code), os_error(code)); }
inline Error last_os_failure() { return os_failure(errno); }

}  // namespace core
