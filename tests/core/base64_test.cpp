// Base64 both ways: what is written, and which texts decoding refuses (the
// peers' keys, signatures and blobs come through it, so it must not guess).
#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"

namespace {

std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(Base64, EncodesAndDecodesBack) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe\x80?>", 6), "AP/+gD8+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::base64_encode(c.bytes), c.text) << c.text;
    auto back = core::base64_decode(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(text_of(*back), c.bytes) << c.text;
  }
}

TEST(Base64, RefusesWhatIsNotBase64) {
  const char* refused[] = {
      "Zg",          // no padding
      "Zg=",         // short
      "Zm9vY",       // not a multiple of four
      "Zm9v\n",      // a line break
      "Zm 9v",       // a space
      "Zm9-",        // the URL alphabet
      "Zm9_",        //
      "Z===",        // three padding characters
      "=m9v",        // padding first
      "Zg==Zm9v",    // padding before the end
      "Zm=v",        // padding inside a group
      "Zm\xc3\xa7",  // not ASCII
  };
  for (const char* t : refused) EXPECT_FALSE(core::base64_decode(t)) << t;
  // Bits past the last byte are not checked: "QR==" reads as "A", as it always did.
  auto lax = core::base64_decode("QR==");
  ASSERT_TRUE(lax);
  EXPECT_EQ(text_of(*lax), "A");
}

}  // namespace
