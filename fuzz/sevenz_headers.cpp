// A 7z archive from the input, its headers checked as extraction checks them
// before libarchive reads the file: counts held to the bytes, a compressed
// header unpacked with a bounded size and dictionary.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "archive/sevenz_guard.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memory_file(data, size);
  if (fd < 0) return 0;
  (void)archive::sevenz::check_headers(memory_file_path(fd));
  ::close(fd);
  return 0;
}
