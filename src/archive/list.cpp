/*
 * Lists an archive's entries as name, size and folder flag without unpacking their data. The
 * format found for the path supplies the function that does the listing; zip goes through its own
 * reader, tar and tar.gz share one loop over the libarchive reader. A listing is whole or a
 * failure: what was gathered before an error is dropped.
 */
#include "archive/archive.h"
#include "archive/formats.h"
#include "archive/la_reader.h"
#include "archive/rar.h"
#include "archive/zip_reader.h"
#include "platform/host.h"

namespace archive {

namespace {

core::Result<std::vector<ArchiveEntry>> zip_entries(const std::string& path) {
  auto r = zip::Reader::open(path);
  if (!r) return std::move(r).take_error();
  std::vector<ArchiveEntry> out;
  for (const auto& e : r->entries()) {
    // One encrypted entry refuses the whole listing, even when the others could be shown.
    if (e.encrypted()) return zip::unsupported("Password required to decrypt file");
    out.push_back({e.name, e.size, e.is_dir()});
  }
  return out;
}

core::Result<std::vector<ArchiveEntry>> la_entries(const std::string& path, archive_io::Kind kind) {
  auto r = archive_io::Reader::open(kind, {path});
  if (!r) return std::move(r).take_error();
  std::vector<ArchiveEntry> out;
  archive_io::Entry e;
  for (;;) {
    auto n = r->next(e);
    if (n == archive_io::Next::end) return out;
    // A damaged block ends the listing, though next() could go on past it, as unpack() does when
    // its policy collects skipped entries.
    if (n == archive_io::Next::failed || n == archive_io::Next::damaged) return core::fail(r->error());
    const bool dir = e.type == archive_io::Type::dir;
    // Must come before the following next(): the header is located by how far the library has
    // read.
    const auto header_size = dir ? r->folder_header_size() : std::nullopt;
    out.push_back({platform::utf8_lossy(e.path), header_size.value_or(e.size.value_or(0)), dir});
  }
}

}  // namespace

namespace by_format {

core::Result<std::vector<ArchiveEntry>> list_zip(const std::string& path) { return zip_entries(path); }
core::Result<std::vector<ArchiveEntry>> list_tar(const std::string& path) {
  return la_entries(path, archive_io::Kind::tar);
}
core::Result<std::vector<ArchiveEntry>> list_tar_gz(const std::string& path) {
  return la_entries(path, archive_io::Kind::tar_gz);
}
// A 7z archive is never opened to be listed.
core::Result<std::vector<ArchiveEntry>> list_7z(const std::string&) {
  return core::fail("7z için önizleme yok — doğrudan çıkarın.");
}

}  // namespace by_format

core::Result<std::vector<ArchiveEntry>> list(const std::string& path) {
  std::string fmt = fmt_of(path);
  const Format* f = format_named(fmt);
  if (!f) return core::fail("Desteklenmeyen format: {}", fmt);
  return f->list(path);
}

}  // namespace archive
