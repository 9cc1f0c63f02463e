// Bytes from the input decoded as a PNG to RGBA, under limits that keep one
// input's pixels small, and its header read for the dimensions.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::PngLimits limits;
  limits.max_side = 4096;
  limits.max_rgba_bytes = 16u << 20;
  (void)platform::decode_png(bytes, limits);
  std::uint32_t w = 0, h = 0;
  (void)platform::png_dimensions(bytes, &w, &h);
  return 0;
}
