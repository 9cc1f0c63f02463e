// Decoders of ZIP entry methods behind one pull interface.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "archive/zip_reader.h"

namespace archive::zip {

// The compressed bytes of one entry, read from the archive in 256 KiB pieces,
// into `piece` when given (a caller's buffer reused across entries, which must
// outlive the source) or else into a buffer of its own.
class Source {
 public:
  Source(int fd, std::uint64_t offset, std::uint64_t length, std::span<std::uint8_t> piece = {});
  // The next piece; empty at the end.
  core::Result<std::span<const std::uint8_t>> next();

 private:
  int fd_;
  std::uint64_t pos_, end_;
  std::unique_ptr<std::uint8_t[]> own_;  // left uninitialised: every byte read is written first
  std::span<std::uint8_t> buf_;
};

// Deflate64: Deflate with a 64 KiB window, length code 285 = 3 + 16 extra bits
// and distance codes 30 and 31.
std::unique_ptr<Stream> make_inflate64(Source src);

bool method_supported(std::uint16_t method);
std::unique_ptr<Stream> make_decoder(std::uint16_t method, Source src, std::uint64_t size, std::uint16_t flags);

}  // namespace archive::zip
