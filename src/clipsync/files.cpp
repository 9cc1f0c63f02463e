/*
 * Supplies a copied file's display name, its size and its bytes. The metadata size serves an early
 * test and the buffer's reservation, while the count of bytes actually read decides whether the
 * limit was passed.
 */
#include "clipsync/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.h"
#include "core/os_error.h"
#include "platform/host.h"

namespace clipsync {

std::string file_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  return platform::utf8_lossy(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::uint64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

core::Result<FileRead> read_limited(const std::string& path, std::uint64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::os_failure(errno);
  core::Fd closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::os_failure(errno);
  if (S_ISDIR(st.st_mode)) return core::os_failure(EISDIR);

  FileRead out;
  // Sized from the metadata, but never past the limit.
  out.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit)));
  char buf[1 << 16];
  for (;;) {
    // The bytes held never exceed the limit here, so room is at least 1 and a read of 0 means the
    // end. With limit 10 and 10 bytes held, room is 1: one more byte proves the file too long.
    std::uint64_t room = limit + 1 - out.bytes.size();
    ssize_t n = ::read(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, room)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::os_failure(errno);
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
    if (out.bytes.size() > limit) {
      out.over = true;
      out.bytes.clear();
      out.bytes.shrink_to_fit();
      struct stat now {};
      // At least limit + 1 even if the file has shrunk again, so a caller that repeats its size
      // test still refuses it.
      out.size = ::fstat(fd, &now) == 0 ? std::max<std::uint64_t>(now.st_size, limit + 1) : limit + 1;
      return out;
    }
  }
  out.size = out.bytes.size();
  return out;
}

}  // namespace clipsync
