// The extraction loop shared by tar, tar.gz, 7z and RAR: entries from a
// libarchive Reader, paths made relative and checked by the format's rules,
// everything written through the Sink.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "archive/la_reader.h"
#include "archive/sink.h"

namespace archive::la {

using archive_io::Reader;

struct Failure;
struct Skipped;

struct Policy {
  bool drop_dots = false;   // ".." components are dropped (kept below the base) instead of skipping the entry
  bool folders = true;      // folder entries are created (else only as parents of files)
  bool any_symlink = true;  // links as stored; else only links that stay inside, the rest skipped
  bool fifos = true;
  bool sizes_reserved = false;  // the declared sizes were set against the free space already (declared_total)
  // When set: an entry that cannot be made (and a damaged header the reader
  // skips) is noted here and the rest goes on, as tar tools do; a file where a
  // folder comes is replaced by the folder.
  Skipped* skipped = nullptr;
};

struct Failure {
  enum class Where { header, data, create, write, through_link, space } where;
  std::string path;  // the entry's path as stored
  std::string text;  // the library's or the system's text
};

// What an extraction went on past: the first failures, and how many there were.
struct Skipped {
  static constexpr std::size_t kKept = 10;
  std::vector<Failure> first;
  std::uint64_t count = 0;
  void add(Failure f) {
    if (first.size() < kKept) first.push_back(std::move(f));
    ++count;
  }
};

// The declared sizes of the file entries, from the headers alone, as far as
// they can be read (unpacking stops at the same place).
std::uint64_t declared_total(Reader& r);

// Answers the number of non-folder entries written, or where it stopped. A file
// entry's declared size is set against the destination's free space before it
// is written, and its data may not reach past that size.
std::variant<std::uint32_t, Failure> unpack(Reader& r, Sink& sink, const Policy& policy);

}  // namespace archive::la
