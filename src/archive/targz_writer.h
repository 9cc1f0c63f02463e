// tar.gz writing: GNU tar headers (long names through "././@LongLink" records)
// inside one gzip member at level 6 with a plain 10-byte header (no name, time 0,
// operating system 255).
#pragma once

#include <sys/stat.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/sink.h"
#include "core/result.h"

namespace archive::tgz {

class Writer {
 public:
  static core::Result<Writer> create(const std::string& path);
  Writer(Writer&&) noexcept;
  ~Writer();

  dev_t device() const { return dev_; }
  ino_t inode() const { return ino_; }

  // One entry with the metadata of `st`: regular files take their data from `fd`.
  core::Result<void> add(const std::string& name, const struct stat& st, int fd);
  // Two zero blocks, the gzip trailer, and the file closed.
  core::Result<void> finish();

 private:
  Writer() = default;
  core::Result<void> header(const std::string& name, const struct stat& st, char type);
  core::Result<void> put(const void* data, std::size_t n);
  core::Result<void> pump(int flush);

  Fd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::unique_ptr<z_stream> z_;
  gz_header gz_{};
  std::vector<std::uint8_t> out_;
  bool finished_ = false;
};

}  // namespace archive::tgz
