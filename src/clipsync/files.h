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
// The whole file, refused when it holds more than `limit` bytes: a file that grew
// after its size was tested is never read whole into memory.
core::Result<std::string> read_limited(const std::string& path, std::uint64_t limit);

}  // namespace clipsync
