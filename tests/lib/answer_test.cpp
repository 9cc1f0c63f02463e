// Answers in their envelopes: moved in, never copied, and an answer already
// written as JSON text spliced into the line as it is.
#include <gtest/gtest.h>

#include <string>

#include "core/json_text.h"
#include "runner/protocol.h"

namespace {

using core::Json;

core::JsonTextBytes bytes(std::string_view s) { return core::JsonTextBytes(s.begin(), s.end()); }

TEST(Answer, ABigAnswerIsMovedIntoItsEnvelope) {
  // 200 MB of text: its buffer must be the one the envelope holds.
  Json big = std::string(200u << 20, 'x');
  // Remembered before the move. A string this long lives on the heap and a move hands over that
  // block, so an equal address afterwards means that no step on the way copied it.
  const char* buffer = big.get_ref<const std::string&>().data();
  Json env = runner::answer(7, core::Result<Json>(std::move(big)));
  EXPECT_EQ(env["result"].get_ref<const std::string&>().data(), buffer);

  core::JsonTextBytes text = bytes(R"({"rows":[1,2]})");
  const auto* held = text.data();
  // The same proof for a JSON text: the address has to survive both json_text and the envelope.
  Json spliced = runner::answer(8, core::Result<Json>(core::json_text(std::move(text))));
  ASSERT_NE(core::json_text_of(spliced["result"]), nullptr);
  EXPECT_EQ(core::json_text_of(spliced["result"])->data(), held);
}

TEST(Answer, LinesAsTheWriterWritesThem) {
  const struct {
    const char* what;
    core::Result<Json> result;
    std::string line;
  } cases[] = {
      {"a value", Json::parse(R"({"a":[1,"é"],"b":null})"), R"({"id":1,"ok":true,"result":{"a":[1,"é"],"b":null}})"},
      {"invalid UTF-8 replaced", Json("a\xff"), "{\"id\":1,\"ok\":true,\"result\":\"a\xef\xbf\xbd\"}"},
      {"a failure", core::fail("olmadı \"x\""), R"({"id":1,"ok":false,"error":"olmadı \"x\"","code":"other"})"},
      {"a failure with its code", core::fail(core::Code::not_found, "yok"),
       R"({"id":1,"ok":false,"error":"yok","code":"not_found"})"},
      {"a JSON text", core::json_text(bytes(R"({"columns":[],"rows":[]})")),
       R"({"id":1,"ok":true,"result":{"columns":[],"rows":[]}})"},
  };
  for (const auto& c : cases) {
    // answer_line consumes its argument, so it gets a copy and the table's result stays whole for
    // the second form below.
    core::Result<Json> r = c.result;
    EXPECT_EQ(runner::answer_line(1, std::move(r)), c.line) << c.what;
    // In pieces, the text handed over whole.
    r = c.result;
    // The writer may call the sink any number of times; only the pieces joined in order have to
    // equal the line.
    std::string pieces;
    core::write_json(runner::answer(1, std::move(r)), [&](std::string_view p) { pieces.append(p); });
    EXPECT_EQ(pieces, c.line) << c.what;
  }
}

TEST(Answer, AJsonTextReadsBackAsItsValue) {
  // 18446744073709551615 is 2^64-1, the largest unsigned 64-bit value. It has to come back digit
  // for digit, which a detour through double would not give.
  Json v = core::json_value(core::json_text(bytes(R"({"n":18446744073709551615,"d":0.5})")));
  EXPECT_EQ(v.dump(), R"({"n":18446744073709551615,"d":0.5})");
  // A value that is not a JSON text comes back as it went in.
  EXPECT_EQ(core::json_value(Json(3)), 3);
  // An ordinary binary value must not be taken for a JSON text: it is written just as the
  // library's own dump writes it.
  EXPECT_EQ(core::dump_json(Json::binary({1, 2})), Json::binary({1, 2}).dump());
}

}  // namespace
