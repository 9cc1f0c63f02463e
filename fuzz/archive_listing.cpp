// An archive from the input listed through libarchive, as the listing and the
// extraction read its headers: the first byte picks tar, tar.gz or RAR, the
// rest is the file; every entry's name is made text.
// 7z is left out: libarchive's 7-Zip reader allocates and fills what a header
// claims (a 200-byte file takes 3.2 GB and 30 s in bsdtar too), so it found
// only the library's limits, never this reader's.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/la_reader.h"
#include "memory_file.h"
#include "platform/host.h"

namespace {

constexpr int kMaxEntries = 100000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const archive_io::Kind kinds[] = {archive_io::Kind::tar, archive_io::Kind::tar_gz, archive_io::Kind::rar};
  const archive_io::Kind kind = kinds[data[0] % 3];
  int fd = memory_file(data + 1, size - 1);
  if (fd < 0) return 0;
  auto reader = archive_io::Reader::open(kind, {memory_file_path(fd)});
  ::close(fd);
  if (!reader) return 0;
  archive_io::Entry e;
  for (int i = 0; i < kMaxEntries && reader->next(e) == archive_io::Next::entry; ++i) {
    (void)platform::utf8_lossy(e.path);
    (void)platform::utf8_lossy(e.symlink);
  }
  (void)reader->error();
  return 0;
}
