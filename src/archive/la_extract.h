// The extraction loop shared by tar, tar.gz, 7z and RAR: entries from a
// libarchive Reader, paths made relative and checked by the format's rules,
// everything written through the Sink.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "archive/la_reader.h"
#include "archive/sink.h"

namespace archive::la {

using archive_io::Reader;

struct Policy {
  bool drop_dots = false;   // ".." components are dropped (kept below the base) instead of skipping the entry
  bool folders = true;      // folder entries are created (else only as parents of files)
  bool any_symlink = true;  // links as stored; else only links that stay inside, the rest skipped
  bool fifos = true;
  bool sizes_reserved = false;  // the declared sizes were set against the free space already (declared_total)
};

struct Failure {
  enum class Where { header, data, create, write, through_link, space } where;
  std::string path;  // the entry's path as stored
  std::string text;  // the library's or the system's text
};

// The declared sizes of the file entries, from the headers alone, as far as
// they can be read (unpacking stops at the same place).
std::uint64_t declared_total(Reader& r);

// Answers the number of non-folder entries written, or where it stopped. A file
// entry's declared size is set against the destination's free space before it
// is written, and its data may not reach past that size.
std::variant<std::uint32_t, Failure> unpack(Reader& r, Sink& sink, const Policy& policy);

}  // namespace archive::la
