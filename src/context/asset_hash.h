// The keyed hash of the embedded asset index. The generator and the lookup share
// it, so the displacement table built at compile time matches at run time.
#pragma once

#include <cstdint>
#include <string_view>

namespace context {

// FNV-1a over the path, started from a basis mixed with `seed`.
constexpr std::uint32_t asset_hash(std::string_view s, std::uint32_t seed) {
  std::uint32_t h = 2166136261u ^ (seed * 0x9E3779B1u);
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

}  // namespace context
