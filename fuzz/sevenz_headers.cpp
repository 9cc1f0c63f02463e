// A 7z archive from the input, its headers checked as extraction checks them
// before libarchive reads the file: counts held to the bytes, a compressed
// header unpacked with a bounded size and dictionary; then the kept plain
// header read as the module's own 7z reader reads it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "archive/sevenz_guard.h"
#include "archive/sevenz_reader.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memory_file(data, size);
  if (fd < 0) return 0;
  archive::sevenz::Plain plain{.limit = archive::sevenz::kOwnHeaderLimit, .bytes = {}, .base = 0};
  if (archive::sevenz::read_headers(memory_file_path(fd), &plain)) (void)archive::sevenz::takes(plain);
  ::close(fd);
  return 0;
}
