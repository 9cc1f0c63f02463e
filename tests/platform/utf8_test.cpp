// Every reader's answer to the same bytes: well-formed, overlong, surrogate,
// past U+10FFFF, truncated, and bytes that start nothing. One table, checked
// against each reader, so that a reader that drifts from the others names the
// input it reads differently.
#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "platform/host.h"
#include "platform/utf8.h"

namespace {

const std::string R = "\xEF\xBF\xBD";

struct Case {
  std::string in;
  std::size_t valid;    // length of the well-formed prefix
  std::string subpart;  // one U+FFFD per maximal subpart
  std::string names;    // the file names' rule: a C0 or C1 pair is one U+FFFD
};

const Case kCases[] = {
    {"", 0, "", ""},
    {"plain", 5, "plain", "plain"},
    {"\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", 13, "\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
     "\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
    {"\x7F\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80", 16,
     "\x7F\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80",
     "\x7F\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80"},
    {std::string("a\0b", 3), 3, std::string("a\0b", 3), std::string("a\0b", 3)},
    // bytes that start nothing
    {"\x80", 0, R, R},
    {"\xBF"
     "a",
     0, R + "a", R + "a"},
    {"\xFF", 0, R, R},
    {"ab\xFE", 2, "ab" + R, "ab" + R},
    {"\xF8\x88\x80\x80\x80", 0, R + R + R + R + R, R + R + R + R + R},
    {"sixteen ascii b\xFF", 15, "sixteen ascii b" + R, "sixteen ascii b" + R},
    // overlong forms
    {"\xC0\x80", 0, R + R, R},
    {"\xC1\xBF", 0, R + R, R},
    {"\xC0\xA0", 0, R + R, R},
    {"\xC0"
     "a",
     0, R + "a", R + "a"},
    {"\xC1", 0, R, R},
    {"\xE0\x80\x80", 0, R + R + R, R + R + R},
    {"\xE0\x9F\xBF", 0, R + R + R, R + R + R},
    {"\xE0\x80\xA0", 0, R + R + R, R + R + R},
    {"\xF0\x80\x80\x80", 0, R + R + R + R, R + R + R + R},
    {"\xF0\x8F\xBF\xBF", 0, R + R + R + R, R + R + R + R},
    // surrogates and past U+10FFFF
    {"\xED\xA0\x80", 0, R + R + R, R + R + R},
    {"x\xED\xBF\xBF", 1, "x" + R + R + R, "x" + R + R + R},
    {"\xF4\x90\x80\x80", 0, R + R + R + R, R + R + R + R},
    {"\xF5\x80\x80\x80", 0, R + R + R + R, R + R + R + R},
    // truncated: at the end, before ASCII, before another lead byte
    {"\xC3", 0, R, R},
    {"ends mid-way \xE2\x82", 13, "ends mid-way " + R, "ends mid-way " + R},
    {"\xF0\x9F\x98", 0, R, R},
    {"\xE2\x82"
     "A",
     0, R + "A", R + "A"},
    {"\xC3(", 0, R + "(", R + "("},
    {"a\xF1\x80\x80\xE1\x80\xC2"
     "b\x80"
     "c\x80\xBF"
     "d",
     1, "a" + R + R + R + "b" + R + "c" + R + R + "d", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    {"\xC0\x80\xE2\x82\xAC", 0, R + R + "\xE2\x82\xAC", R + "\xE2\x82\xAC"},
};

TEST(Utf8, EveryReaderOnTheSameBytes) {
  for (const auto& c : kCases) {
    const auto name = ::testing::PrintToString(c.in);
    EXPECT_EQ(core::valid_utf8(c.in), c.valid == c.in.size()) << name;
    EXPECT_EQ(platform::utf8_lossy(c.in), c.names) << name;
    EXPECT_EQ(platform::utf8::valid_prefix(c.in), c.valid) << name;
    EXPECT_EQ(platform::utf8::lossy(c.in, platform::utf8::Replace::subpart), c.subpart) << name;
    EXPECT_EQ(platform::utf8::lossy(c.in, platform::utf8::Replace::pair), c.names) << name;
    std::size_t bad = 0;
    const std::size_t n = platform::utf8::sequence(c.in, bad);
    EXPECT_EQ(n != 0, c.valid > 0) << name;
  }
}

// Trimming decodes only well-formed characters: an overlong or truncated form
// of a space is not one and stays.
TEST(Utf8, TrimSpaceTakesOnlyWellFormedSpace) {
  const struct {
    std::string in, out;
  } cases[] = {
      {" \xC2\xA0x\xE3\x80\x80\t", "x"},
      {"\xE2\x80\xA8x\xC2\x85", "x"},
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
      {"\xC0\x89x", "\xC0\x89x"},
      {"\xE0\x80\xA0x\xE0\x80\xA0", "\xE0\x80\xA0x\xE0\x80\xA0"},
      {" \xC2", "\xC2"},
      {"x\xE3\x80 ", "x\xE3\x80"},
      {"\xA0x", "\xA0x"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::trim_space(c.in), c.out) << ::testing::PrintToString(c.in);
}

}  // namespace
