// A 7z archive's headers read before libarchive opens it. libarchive's 7-Zip
// reader allocates, and fills, whatever counts and sizes a header claims: a
// file of 200 bytes asked it for 3 GB. Here every count is held to what the
// header's bytes can describe, and a compressed header to a bounded size,
// before the library sees the file. Synchronous; reads the file only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace archive::sevenz {

// What the check saw. Left empty where it does not read the headers (no 7z
// signature where the library looks for one, a header encrypted or packed by
// a method other than LZMA, LZMA2 or none): the library refuses or reads them
// alone.
struct Headers {
  // The coders of each folder of the files' data, by 7z method id (a chain
  // once however many folders share it).
  std::vector<std::vector<std::uint64_t>> chains;
  bool anti = false;  // some item is an anti-item (a deletion of an update)
};

// Fails, naming the path, when the headers claim more than they can hold or
// are damaged. A header is read a piece at a time, never held whole; with
// `plain` given, the plain header's bytes are kept when they come to at most
// its `limit` (else `bytes` is left empty), with where the packed streams start.
struct Plain {
  std::uint64_t limit = 0;
  std::vector<unsigned char> bytes;
  std::uint64_t base = 0;
};
core::Result<Headers> read_headers(const std::string& path, Plain* plain);

}  // namespace archive::sevenz
