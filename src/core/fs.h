// File helpers shared by every module: the owner of a descriptor, a whole-file
// read, and the atomic replacement of a file (temp file, fsync, rename, fsync of
// the folder: a crash leaves the old content or the new one, never a mix).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace core {

// Owns one file descriptor (-1: none) and closes it. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, then holds `fd`.
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The whole content of a file. Fails with the failing call's strerror text.
Result<std::string> read_file(const std::filesystem::path& path);
// The same, but no file there (ENOENT, ENOTDIR) is std::nullopt.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Where an atomic write stopped: the step and its errno.
struct WriteFailure {
  std::string_view step;  // "create", "chmod", "write", "fsync", "close" or "rename"
  int code = 0;
  std::string text() const;  // strerror(code)
};

// Replaces the file at `path` with `data` through a hidden temp file in the same
// folder, removed on failure. The file gets exactly `mode`, or without one what
// the umask leaves of 0666. None once the new content is in place.
[[nodiscard]] std::optional<WriteFailure> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                            std::optional<mode_t> mode);

}  // namespace core
