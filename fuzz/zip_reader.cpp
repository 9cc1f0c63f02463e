// A ZIP file from the input: its central directory, the layout check, and every
// entry's decoder pulled to the end (at most 8 MiB per input).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "memory_file.h"

namespace {

constexpr std::size_t kOutputCap = 8u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memory_file(data, size);
  if (fd < 0) return 0;
  auto reader = archive::zip::Reader::open(memory_file_path(fd));
  ::close(fd);
  if (!reader) return 0;
  (void)reader->check_layout();
  std::vector<std::uint8_t> buf(65536);
  std::size_t total = 0;
  for (const auto& e : reader->entries()) {
    e.is_dir();
    e.is_symlink();
    auto s = reader->stream(e);
    if (!s) continue;
    while (total < kOutputCap) {
      auto n = (*s)->read(buf.data(), buf.size());
      if (!n || *n == 0) break;
      total += *n;
    }
  }
  return 0;
}
