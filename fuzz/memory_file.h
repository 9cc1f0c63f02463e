// The fuzz input as a file for readers that open a path: a memory file holding
// the bytes, opened through /proc/self/fd.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The open memory file (-1 on failure); its path is "/proc/self/fd/{fd}".
inline int memory_file(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (std::size_t off = 0; off < size;) {
    ssize_t w = ::write(fd, data + off, size - off);
    if (w <= 0) break;
    off += static_cast<std::size_t>(w);
  }
  return fd;
}

inline std::string memory_file_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
