/*
 * Encodes samples to µ-law bytes, tabulates the way back, and converts sample rates by linear
 * interpolation. Encoder and table share the bias and the scale, so they must change together;
 * only the resampler carries state between calls.
 */
#include "voice/codec.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace voice {

namespace {
constexpr int kBias = 132;
// With the bias added this is 32767, so a magnitude fits in 15 bits.
constexpr int kClip = 32635;
}  // namespace

std::uint8_t mulaw_encode(float x) {
  if (std::isnan(x)) x = 0.0f;
  x = std::clamp(x, -1.0f, 1.0f);
  const int sign = x < 0.0f ? 0x80 : 0;
  int m = static_cast<int>(std::lround(std::fabs(x) * kLinearScale));
  if (m > kClip) m = kClip;
  m += kBias;
  int exponent = 7;
  // The highest set bit picks the segment: 0.0 gives m = 132, exponent 0 and byte 0xFF; 1.0 gives
  // m = 32767, exponent 7, mantissa 15 and byte 0x80.
  for (int mask = 0x4000; (m & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (m >> (exponent + 3)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

MulawTable mulaw_decode_table() {
  MulawTable t{};
  for (int b = 0; b < 256; ++b) {
    const int u = ~b & 0xFF;
    const int mag = (((u & 0x0F) << 3) + kBias) << ((u >> 4) & 7);
    const int linear = (u & 0x80) ? kBias - mag : mag - kBias;
    t[b] = static_cast<float>(linear) / kLinearScale;
  }
  return t;
}

void Resampler::process(std::span<const float> in, std::vector<float>& out) {
  // A zero or negative step would never reach the block's end.
  if (in.empty() || !(step > 0.0)) return;
  const auto n = static_cast<double>(in.size());
  const auto len = static_cast<std::int64_t>(in.size());
  while (pos < n) {
    // Saturating floor: a position never exceeds the block, but stay safe.
    const double f = std::floor(pos);
    const std::int64_t i = f >= static_cast<double>(std::numeric_limits<std::int64_t>::max())
                               ? std::numeric_limits<std::int64_t>::max()
                               : static_cast<std::int64_t>(f);
    const float a = i < 0 ? last : in[static_cast<std::size_t>(i)];
    const float b = i + 1 < len ? in[static_cast<std::size_t>(i + 1)] : in.back();
    const auto t = static_cast<float>(pos - static_cast<double>(i));
    out.push_back((b - a) * t + a);
    pos += step;
  }
  // With step 1.5 and four samples the loop stops at 4.5, so the next block starts at 0.5.
  pos -= n;
  last = in.back();
}

}  // namespace voice
