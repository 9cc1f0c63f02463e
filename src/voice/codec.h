// G.711 µ-law (bias 132, clip 32635) between float samples in [-1, 1] and
// bytes, and the linear resampler of both audio paths.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace voice {

// Scale between float samples and 16-bit linear values, both ways.
constexpr float kLinearScale = 32768.0f;

std::uint8_t mulaw_encode(float x);

// Entry b: the µ-law expansion of byte b divided by 32768.
using MulawTable = std::array<float, 256>;
MulawTable mulaw_decode_table();

// Linear interpolation that carries its position from block to block.
struct Resampler {
  double step = 1.0;  // input samples per output sample (input rate / output rate)
  double pos = 0.0;   // next output position, in input samples from the next block's start
  float last = 0.0f;  // last input sample of the previous block

  // Appends the converted block to `out`; an empty block changes nothing.
  void process(std::span<const float> in, std::vector<float>& out);
};

}  // namespace voice
