// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "archive/archive.h"
#include "core/call.h"

namespace archive::cmd {

core::Result<void> archive_create(core::Call& c, std::string format, std::string output,
                                  std::vector<std::string> items);
core::Result<std::uint32_t> archive_extract(core::Call& c, std::string path, std::string dest);
core::Result<std::vector<ArchiveEntry>> archive_list(core::Call& c, std::string path);

}  // namespace archive::cmd
