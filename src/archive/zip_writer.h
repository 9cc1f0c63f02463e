// ZIP writing: Deflate level 6 file entries and stored folder entries, one
// modification time for all (DOS fields and an extended timestamp), no ZIP64 size fields (a file over 4 GiB - 1 is
// refused), ZIP64 end records only when the directory itself needs them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "archive/sink.h"
#include "core/result.h"

namespace archive::zip {

class Writer {
 public:
  // Creates or truncates the file.
  static core::Result<Writer> create(const std::string& path);

  // The output's device and inode, so that packing never reads the archive itself.
  dev_t device() const { return dev_; }
  ino_t inode() const { return ino_; }

  core::Result<void> add_dir(const std::string& name);  // name ends with "/"
  // Only a regular file's content is read; any other `fd`, or -1, gives an empty entry.
  core::Result<void> add_file(const std::string& name, int fd);
  // Writes the central directory of every entry added so far and closes the file.
  core::Result<void> finish();

 private:
  struct Record {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t compressed, size, offset;
    std::uint32_t mode;
  };
  core::Result<void> begin(const std::string& name, std::uint16_t method);
  void timestamp(std::vector<std::uint8_t>& h) const;
  core::Result<void> put(const void* data, std::size_t n);
  core::Result<void> flush();

  Fd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::uint16_t dos_time_ = 0, dos_date_ = 0;  // UTC
  std::uint32_t unix_time_ = 0;
  std::uint64_t pos_ = 0;  // bytes written, buffer included
  std::vector<std::uint8_t> buf_;
  std::vector<std::uint8_t> in_, out_;  // a file's bytes as read, and deflated
  std::set<std::string> names_;
  std::vector<Record> records_;
  bool finished_ = false;
};

}  // namespace archive::zip
