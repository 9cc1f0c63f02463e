/*
 * Connects dispatched calls to the archive functions: each routine ignores the call object, passes
 * its arguments on in order and returns the result unchanged.
 */
#include "archive/commands.h"

#include "archive/archive.h"

namespace archive::cmd {

core::Result<void> archive_create(core::Call&, std::string format, std::string output, std::vector<std::string> items) {
  return create(format, output, items);
}

core::Result<std::uint32_t> archive_extract(core::Call&, std::string path, std::string dest) {
  return extract(path, dest);
}

core::Result<std::vector<ArchiveEntry>> archive_list(core::Call&, std::string path) { return list(path); }

}  // namespace archive::cmd
