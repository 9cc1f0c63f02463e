// A 7z archive's headers read before libarchive opens it. libarchive's 7-Zip
// reader allocates, and fills, whatever counts and sizes a header claims: a
// file of 200 bytes asked it for 3 GB. Here every count is held to what the
// header's bytes can describe, and a compressed header to a bounded size,
// before the library sees the file. Synchronous; reads the file only.
#pragma once

#include <string>

#include "core/result.h"

namespace archive::sevenz {

// Fails, naming the path, when the headers claim more than they can hold or
// are damaged. What this check does not read (no 7z signature where the
// library looks for one, a header encrypted or compressed by a method other
// than LZMA, LZMA2 or none) is left to the library to refuse or read.
core::Result<void> check_headers(const std::string& path);

}  // namespace archive::sevenz
