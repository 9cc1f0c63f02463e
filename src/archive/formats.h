// The archive formats, one row each: the name, the endings of a path that name it, and how
// it is listed, extracted and created. list(), extract() and create() look the row up.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/sink.h"

namespace archive {

struct Format {
  std::string_view name;
  // Endings of the whole lower-cased path naming the format; otherwise the path's last
  // extension is the name (so ".zip" alone is a hidden file, ".tar" a tar).
  std::span<const std::string_view> suffixes;
  core::Result<std::vector<ArchiveEntry>> (*list)(const std::string& path);
  core::Result<std::uint32_t> (*extract)(const std::string& path, Sink& sink);
  // null when the format is only read
  core::Result<void> (*create)(const std::string& output, const std::vector<std::string>& items);
};

// The row of `name` ("tar.gz", "zip", …), or null.
const Format* format_named(std::string_view name);

// Each format's own work, for its row.
namespace by_format {
core::Result<std::vector<ArchiveEntry>> list_zip(const std::string& path);
core::Result<std::vector<ArchiveEntry>> list_tar(const std::string& path);
core::Result<std::vector<ArchiveEntry>> list_tar_gz(const std::string& path);
core::Result<std::vector<ArchiveEntry>> list_7z(const std::string& path);
core::Result<std::uint32_t> extract_zip(const std::string& path, Sink& sink);
core::Result<std::uint32_t> extract_tar(const std::string& path, Sink& sink);
core::Result<std::uint32_t> extract_tar_gz(const std::string& path, Sink& sink);
core::Result<std::uint32_t> extract_7z(const std::string& path, Sink& sink);
core::Result<void> create_zip(const std::string& output, const std::vector<std::string>& items);
core::Result<void> create_tar_gz(const std::string& output, const std::vector<std::string>& items);
}  // namespace by_format

}  // namespace archive
