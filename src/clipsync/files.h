// Reading copied files for sending.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace clipsync {

// The path's file name, invalid UTF-8 replaced.
std::string file_name(const std::string& path);
// The length from the metadata (links followed), 0 when unreadable.
std::uint64_t file_size(const std::string& path);

struct FileRead {
  std::string bytes;
  bool over = false;       // the file holds more than the limit: `bytes` is incomplete
  std::uint64_t size = 0;  // bytes read, or the file's length when over
};
// The whole file, reading at most `limit` + 1 bytes: a file that grew after its
// size was tested is refused instead of being read whole into memory.
// Failures carry the system's text, e.g. "No such file or directory (os error 2)".
core::Result<FileRead> read_limited(const std::string& path, std::uint64_t limit);

}  // namespace clipsync
