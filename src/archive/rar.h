// RAR archives (RAR4 and RAR5, volumes included) read through libarchive, with
// failures told in the texts of the UnRAR result codes.
#pragma once

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/sink.h"

namespace archive::rar {

// The volumes to read, in order, starting from `path`: "x.part1.rar" is followed
// by the existing "x.part2.rar"..., "x.rar" by "x.r00", "x.r01"...
std::vector<std::string> volumes(const std::string& path);

core::Result<std::vector<ArchiveEntry>> list(const std::string& path);
// Extracts the files (folders only as their parents); answers how many.
core::Result<std::uint32_t> extract(const std::string& path, Sink& sink);

}  // namespace archive::rar
