// PNG encoding and decoding of RGBA pictures (8 bits per channel, rows top to
// bottom), with explicit limits so a small file cannot claim gigabytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace platform {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

struct PngLimits {
  std::uint32_t max_side = 32768;
  std::uint64_t max_rgba_bytes = 512ull << 20;
  std::uint32_t max_chunk_bytes = 64u << 20;  // any chunk but image data
};

// Any colour type and depth, converted to 8-bit RGBA. Only the chunks that make
// the pixels are read: text, colour-space and other ancillary chunks are skipped
// unread. Failures carry the decoder's text.
core::Result<RgbaImage> decode_png(std::string_view bytes, const PngLimits& limits = {});
core::Result<std::string> encode_png(const RgbaImage& img);
// Width and height from the header alone; none when the bytes are no PNG.
bool png_dimensions(std::string_view bytes, std::uint32_t* width, std::uint32_t* height);

}  // namespace platform
