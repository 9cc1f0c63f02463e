// The archive tool: listing, extracting and creating archives on the local disk.
// No state; every call opens and closes its own files. The format comes from the
// file name only. Extraction never writes outside the destination folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace archive {

struct ArchiveEntry {
  std::string name;
  std::uint64_t size = 0;
  bool isDir = false;
};
constexpr auto quorin_fields(const ArchiveEntry*) {
  return core::fields("ArchiveEntry", core::req("name", &ArchiveEntry::name), core::req("size", &ArchiveEntry::size),
                      core::req("isDir", &ArchiveEntry::isDir));
}

// "tar.gz", "tar", else the lower-cased extension of the last component ("" for none).
std::string fmt_of(const std::string& path);
// The display text of an operating-system error number.
std::string es(int os_errno);

core::Result<std::vector<ArchiveEntry>> list(const std::string& path);
// Answers the extraction count: ZIP entries, RAR files, 0 for tar, tar.gz and 7z.
core::Result<std::uint32_t> extract(const std::string& path, const std::string& dest);
// `format` is "zip" or "tar.gz" exactly.
core::Result<void> create(const std::string& format, const std::string& output, const std::vector<std::string>& items);

}  // namespace archive
