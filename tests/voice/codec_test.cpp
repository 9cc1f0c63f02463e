// The µ-law codec and the linear resampler.
#include <gtest/gtest.h>

#include <cmath>

#include "voice/codec.h"

namespace {

TEST(VoiceCodec, EncodeFixedPoints) {
  struct Case {
    float x;
    std::uint8_t want;
  } cases[] = {
      {0.0f, 0xFF},  {1.0f, 0x80}, {3.5f, 0x80},  {-1.0f, 0x00},
      {-7.0f, 0x00}, {NAN, 0xFF},  {-0.0f, 0xFF}, {1.0f / 32768, 0xFF},  // rounds into the first step
  };
  for (auto& c : cases) EXPECT_EQ(voice::mulaw_encode(c.x), c.want) << c.x;
}

TEST(VoiceCodec, DecodeTableAndRoundTrip) {
  auto t = voice::mulaw_decode_table();
  EXPECT_EQ(t[0xFF], 0.0f);
  EXPECT_EQ(t[0x80], 32124.0f / 32768);
  EXPECT_EQ(t[0x00], -32124.0f / 32768);
  for (int b = 0; b < 256; ++b) {
    // 0x7F is the negative zero: it decodes to 0.0, which encodes as 0xFF.
    const int want = b == 0x7F ? 0xFF : b;
    EXPECT_EQ(voice::mulaw_encode(t[b]), want) << "byte " << b;
  }
  // Monotonic over each half.
  for (int b = 0x01; b <= 0x7F; ++b) EXPECT_GT(t[b], t[b - 1]) << b;
  for (int b = 0x81; b <= 0xFF; ++b) EXPECT_LT(t[b], t[b - 1]) << b;
}

TEST(VoiceCodec, ResamplerCases) {
  std::vector<float> in{0.0f, 1.0f, 0.5f, -1.0f};
  {
    voice::Resampler r{1.0};
    std::vector<float> out;
    r.process(in, out);
    EXPECT_EQ(out, in);
    EXPECT_EQ(r.pos, 0.0);
    EXPECT_EQ(r.last, -1.0f);
  }
  {
    voice::Resampler r{0.5};
    std::vector<float> out;
    r.process(in, out);
    std::vector<float> want{0.0f, 0.5f, 1.0f, 0.75f, 0.5f, -0.25f, -1.0f, -1.0f};
    EXPECT_EQ(out, want);
  }
  {
    voice::Resampler r{2.0};
    std::vector<float> out;
    r.process(std::vector<float>{}, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(r.pos, 0.0);
  }
  {
    // Positions carry across blocks: 44.1 kHz to 48 kHz in 441-sample blocks
    // gives 480 samples per block on average, within one of it each time.
    voice::Resampler r{44100.0 / 48000.0};
    std::vector<float> block(441, 0.25f), out;
    std::size_t total = 0;
    for (int i = 0; i < 100; ++i) {
      std::size_t before = out.size();
      r.process(block, out);
      std::size_t n = out.size() - before;
      EXPECT_LE(n > 480 ? n - 480 : 480 - n, 1u) << "block " << i;
      total += n;
    }
    // Rounding in the carried position may add or take one sample overall.
    EXPECT_LE(total > 48000 ? total - 48000 : 48000 - total, 1u);
    EXPECT_GE(r.pos, 0.0);
    for (float v : out) EXPECT_FLOAT_EQ(v, 0.25f);
  }
}

}  // namespace
