/*
 * Checks the JSON form of a clipboard item in both directions: which texts the reader accepts, the
 * exact error for those it refuses, and the exact text the writer gives. A table drives the reader
 * through objects, positional arrays and values of other types. The remaining tests send items
 * through writer and reader together and compare the written texts, so a field lost on the way
 * shows up as a difference. The expected strings are compared in full, so a change of wording, key
 * order or spacing fails here.
 */
#include "clipsync/clip_item.h"

#include <gtest/gtest.h>

#include "support/record_check.h"

namespace {

using clipsync::parse_clip_item;
using clipsync::write_clip_item;

TEST(ClipItem, ReaderTable) {
  struct Case {
    const char* json;
    const char* error;  // empty: reads
  };
  // An array is read by position, in field order. With `[1,2]` the absent deviceName is tolerated
  // and the absent kind is not, so the error says 3, the index of kind, and not the array's own
  // length of 2. Too long an array is reported with its real length, 13. The integer
  // 9223372036854775808 is 2^63, one above the largest i64, and so is an invalid value and not an
  // invalid type.
  const Case cases[] = {
      {R"({"id":1,"deviceId":2,"kind":"text"})", ""},
      {R"({"id":1,"deviceId":2,"kind":"text","textTruncated":null})", ""},
      {R"({"id":1,"kind":"text"})", "missing field `deviceId`"},
      {R"({"kind":"text"})", "missing field `id`"},
      {R"({"id":1,"deviceId":2,"kind":"text","kind":"image"})", "duplicate field `kind`"},
      {R"({"id":"1","deviceId":2,"kind":"text"})", "invalid type: string \"1\", expected i64"},
      {R"({"id":1,"deviceId":2,"kind":"text","size":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":1,"deviceId":9223372036854775808,"kind":"text"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":1,"deviceId":2,"kind":null})", "invalid type: null, expected a string"},
      {R"({"id":1,"deviceId":2,"kind":"sticker","extra":{"a":[1]}})", ""},
      {R"({"id":1,"deviceId":2,"kind":"text","blocks":["a",3]})", "invalid type: integer `3`, expected a string"},
      {R"([1,2,null,"text"])", ""},
      {R"([1,2])", "invalid length 3, expected struct ClipItem with 12 elements"},
      {R"([1,2,"x"])", "invalid length 3, expected struct ClipItem with 12 elements"},
      {R"([1,2,null,"t",null,null,null,null,null,null,null,null,null])",
       "invalid length 13, expected struct ClipItem with 12 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct ClipItem"},
      {R"(null)", "invalid type: null, expected struct ClipItem"},
  };
  for (const auto& c : cases) {
    auto r = parse_clip_item(c.json);
    // Tests the first character of the expected text: an empty string means the JSON must be read.
    if (*c.error) {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    } else {
      EXPECT_TRUE(r.ok()) << c.json << ": " << r.error();
    }
  }
  // An unknown kind is kept as it came, and a key outside the field list is skipped.
  auto odd = parse_clip_item(R"({"id":1,"deviceId":2,"kind":"sticker","extra":1})");
  EXPECT_EQ(odd->kind, "sticker");
}

// The reader is written by hand; its keys are the field list's, which the
// writer and the page's ClipItem type use.
TEST(ClipItem, ReaderTakesTheListedKeys) {
  // The values follow the declaration order of the fields, so a field added in the middle shifts
  // those after it. Each one is set, and textTruncated is false instead of null, because a field
  // the reader dropped would be written as null and could not otherwise be told apart.
  clipsync::ClipItem full{7, 3, "Masa", "file", "text/plain", "a.txt", 12, "h", "t", "x", false, {{"b1", "b2"}}};
  core::Json j = clipsync::to_json(full);
  testing_support::expect_reader_takes_listed_keys<clipsync::ClipItem>(j, clipsync::read_clip_item);
  auto back = clipsync::read_clip_item(j);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(write_clip_item(*back), write_clip_item(full));
}

TEST(ClipItem, WritesAllTwelveKeysCompact) {
  clipsync::ClipItem img;
  img.id = 7;
  img.deviceId = 3;
  img.kind = "image";
  img.mime = "image/png";
  img.fileName = "pano.png";
  img.size = 2048;
  EXPECT_EQ(
      write_clip_item(img),
      R"({"id":7,"deviceId":3,"deviceName":null,"kind":"image","mime":"image/png","fileName":"pano.png","size":2048,"hash":null,"createdAt":null,"text":null,"textTruncated":null,"blocks":null})");
  auto minimal = parse_clip_item(R"({"id":1,"deviceId":2,"kind":"text"})");
  EXPECT_EQ(
      write_clip_item(*minimal),
      R"({"id":1,"deviceId":2,"deviceName":null,"kind":"text","mime":null,"fileName":null,"size":null,"hash":null,"createdAt":null,"text":null,"textTruncated":null,"blocks":null})");
  clipsync::ClipItem t;
  t.kind = "text";
  t.text = "satır\n\"alıntı\"\x01";
  auto out = write_clip_item(t);
  EXPECT_NE(out.find(R"("text":"satır\n\"alıntı\"\u0001")"), std::string::npos) << out;
  auto back = parse_clip_item(out);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->text, t.text);
}

}  // namespace
