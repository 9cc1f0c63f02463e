// 7z extraction of its own, for archives whose methods the installed
// libarchive lacks but this module's decoders have: Deflate64, the ARM64
// filter (through liblzma), and the anti-items of update archives (skipped:
// they delete, and delete nothing here). It reads the plain header the guard
// kept (so the header's counts were already held to its bytes), decodes
// folders of one packed stream through one main coder and at most one
// liblzma filter, and writes through the Sink by the same rules as the
// libarchive path. Synchronous.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/sevenz_guard.h"
#include "archive/sink.h"
#include "core/result.h"

namespace archive::sevenz {

// The plain header this reader takes, some 20,000 files' worth; what it holds
// per folder and file is bounded below, so that a header that is all counts
// costs tens of MiB at most.
inline constexpr std::uint64_t kOwnHeaderLimit = 1u << 20;

// Whether a folder of these coders (7z method ids, in any order) is one this
// reader decodes.
bool decodes(const std::vector<std::uint64_t>& coders);

// Whether this reader takes the archive of this header (as extract_own would).
bool takes(const Plain& header);

// Nothing when the archive needs more than this reader has; then the
// library's path tells what is missing.
std::optional<core::Result<std::uint32_t>> extract_own(const std::string& path, const Plain& header, Sink& sink);

}  // namespace archive::sevenz
