// Reading tar, tar.gz, 7z and RAR through libarchive, strictly by the format the
// file name gave: a plain tar is never decompressed, a tar.gz must be gzip.
// libarchive's `struct archive` lives in the global namespace like this module's
// namespace does, so its types stay inside la_reader.cpp and this small
// namespace of its own. A UTF-8 thread locale is in force while a Reader lives,
// so that converted entry names come out as UTF-8.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace archive_io {

enum class Kind { tar, tar_gz, sevenz, rar };
enum class Type { file, dir, symlink, fifo, other };

struct Entry {
  std::string path;  // as stored (raw bytes)
  std::optional<std::uint64_t> size;
  Type type = Type::other;
  unsigned mode = 0;  // permission bits
  std::optional<timespec> mtime;
  std::optional<std::string> hardlink;  // a hard link to this stored path
  std::string symlink;                  // the target of a symbolic link
  bool encrypted = false;               // its data cannot be read without a password
};

// damaged: the library passed over a block it could not read as a header
// (tar); next() goes on from the block after it.
enum class Next { entry, end, failed, damaged };

class Reader {
 public:
  // One file, or the volumes of a RAR archive in order. Failing to open the
  // first file gives the operating system's text and the errno's code; what the
  // library refuses to open is coded corrupt.
  static core::Result<Reader> open(Kind kind, const std::vector<std::string>& files);
  Reader(Reader&&) noexcept;
  ~Reader();

  Next next(Entry& e);
  // tar: the size field of the header of the folder next() has just answered,
  // where the library answers 0 whatever the header says. Asked by listings
  // only: in a tar.gz it is read through a second decoder of the stream.
  std::optional<std::uint64_t> folder_header_size();
  // The next block of the current entry's data: false at its end (`ok` says whether that was a failure).
  bool block(const void*& data, std::size_t& size, std::int64_t& offset, bool& ok);
  std::string error() const;
  int error_number() const;

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace archive_io
