// ZIP reading: the central directory (ZIP64 included) and one decoding stream
// per entry for the methods Stored, Deflate, Deflate64, BZIP2, LZMA, Zstandard
// and XZ. Failures read "invalid Zip archive: ..." or "unsupported Zip archive: ...".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/sink.h"
#include "core/result.h"

namespace archive::zip {

struct Entry {
  std::string name;  // decoded: UTF-8 when flagged, given by a Unicode path field or valid, else CP437
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
  std::uint32_t external_attrs = 0;

  bool encrypted() const { return flags & 1; }
  bool is_dir() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  // The Unix mode when the entry was made on a Unix-like system and carries one.
  std::optional<mode_t> unix_mode() const;
  bool is_symlink() const;
};

// Pulls decoded bytes of one entry; 0 at the end. Fails once an entry yields more
// than its declared size.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual core::Result<std::size_t> read(std::uint8_t* out, std::size_t n) = 0;
};

class Reader {
 public:
  static core::Result<Reader> open(const std::string& path);
  const std::vector<Entry>& entries() const { return entries_; }
  // A stream of the entry's decoded bytes (CRC checked at the end by the caller).
  // `piece`, when given, is the buffer its compressed bytes are read into; it
  // must outlive the stream.
  core::Result<std::unique_ptr<Stream>> stream(const Entry& e, std::span<std::uint8_t> piece = {}) const;
  // Fails when two entries share stored bytes (one stream unpacked many times).
  core::Result<void> check_layout() const;

 private:
  Fd fd_;
  std::uint64_t file_size_ = 0;
  std::int64_t shift_ = 0;  // bytes prepended to the archive (self-extracting stubs)
  std::vector<Entry> entries_;
};

// "invalid Zip archive: {detail}" and "unsupported Zip archive: {detail}".
core::Error invalid(std::string_view detail);
core::Error unsupported(std::string_view detail);

}  // namespace archive::zip
