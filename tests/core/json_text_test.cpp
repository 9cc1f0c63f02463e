// JSON string tokens read back into their text, the text result taken out of
// an answer envelope, and the UTF-8 check both rely on.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "core/json_text.h"
#include "core/text.h"

namespace {

using core::Json;

core::JsonTextBytes bytes(std::string_view s) { return core::JsonTextBytes(s.begin(), s.end()); }

TEST(JsonStringValue, GivesBackWhatEitherWriterWrote) {
  const std::string texts[] = {
      "",
      "plain ascii, long enough to pass eight bytes at a time",
      std::string("nul \0 inside", 12),
      "quote \" backslash \\ slash / line\nfeed\rtab\tbell\x07 esc\x1b",
      "ç ğ ı ö ş ü İ",
      "emoji \xf0\x9f\x98\x80 and U+2028 \xe2\x80\xa8",
      "id,name\n1,\"a \"\"b\"\"\"\n",
  };
  for (const auto& t : texts) {
    std::string ours;
    core::append_json_string(ours, t);
    EXPECT_EQ(core::json_string_value(ours), t) << ours;
    // nlohmann writes the same text with \u escapes where it is told to.
    const std::string ascii = Json(t).dump(-1, ' ', true);
    EXPECT_EQ(core::json_string_value(ascii), t) << ascii;
  }
  EXPECT_EQ(core::json_string_value(R"("\u00e7\/\ud83d\ude00\u0041")"),
            "ç/\xf0\x9f\x98\x80"
            "A");
}

TEST(JsonStringValue, RefusesWhatIsNoStringOrNoUtf8) {
  const char* bad[] = {
      "",
      "\"",
      "abc",
      "\"abc",
      "abc\"",
      "\"a\"b\"",
      "\"a\\\"",
      "\"\\x41\"",
      "\"\\u12\"",
      "\"\\u12g4\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\\ud800x\"",
      "\"tab\there\"",
      "\"a\xff\"",
      "\"\xc3\"",
      "\"\xed\xa0\x80\"",
  };
  for (const char* b : bad) EXPECT_EQ(core::json_string_value(b), std::nullopt) << b;
}

Json spliced_answer(std::string_view text) {
  Json a = Json::object();
  a["ok"] = true;
  a["result"] = core::json_text(bytes(text));
  return a;
}

TEST(TakeResultText, TakesOnlyAnOkAnswersText) {
  using namespace std::string_literals;
  const std::string csv = "a,b\nçx" + std::string(1 << 20, 'x');
  Json plain = {{"ok", true}, {"result", csv}};
  const char* held = plain["result"].get_ref<const std::string&>().data();
  auto t = core::take_result_text(plain);
  ASSERT_TRUE(t);
  EXPECT_EQ(core::text_of(*t), csv);
  EXPECT_EQ(core::text_of(*t).data(), held);  // moved out, not copied

  // A JSON text is decoded where it stands, whatever it was written with.
  for (const std::string& text :
       {"x,\"y\"\n\0 ç\xe2\x80\xa8\xf0\x9f\x98\x80"s + std::string(1 << 16, 'z'), std::string("\\\"\\\"\n\n\t")}) {
    for (bool ascii : {false, true}) {
      const std::string token = ascii ? Json(text).dump(-1, ' ', true) : core::dump_json(Json(text));
      Json a = spliced_answer(token);
      const auto* buffer = core::json_text_of(a["result"])->data();
      auto got = core::take_result_text(a);
      ASSERT_TRUE(got) << token;
      EXPECT_EQ(core::text_of(*got), text) << token;
      EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(core::text_of(*got).data()), buffer) << token;
    }
  }

  Json cases[] = {
      {{"ok", true}, {"result", "a\xff"}},  // the JSON writer mends it: left to it
      {{"ok", true}, {"result", 3}},
      {{"ok", true}, {"result", nullptr}},
      {{"ok", true}, {"result", {{"a", "b"}}}},
      {{"ok", false}, {"error", "olmadı"}},
      {{"ok", 1}, {"result", "x"}},
      {{"ok", true}},
      Json("text"),
      spliced_answer(R"({"rows":[]})"),
      spliced_answer(R"("lone \ud800 surrogate")"),
      spliced_answer("\"not \xff UTF-8\""),
      spliced_answer(R"("unended)"),
  };
  for (auto& c : cases) {
    const Json before = c;
    EXPECT_EQ(core::take_result_text(c), std::nullopt) << before.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(c, before);
  }
}

// The JSON text an answer's result was written as, moved out for the bridge
// to hand over as it stands; a text of one string is take_result_text's.
TEST(TakeResultJson, TakesOnlyAnOkAnswersJsonText) {
  const std::string rows = R"({"rows":[{"a":"ç\u0001"},null],"n":9007199254740993})" + std::string(1 << 16, ' ');
  Json a = spliced_answer(rows);
  const auto* buffer = core::json_text_of(a["result"])->data();
  auto got = core::take_result_json(a);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->begin(), got->end()), rows);
  EXPECT_EQ(got->data(), buffer);  // moved out, not copied

  Json cases[] = {
      spliced_answer(R"("a text")"),
      spliced_answer("[\"not \xff UTF-8\"]"),
      {{"ok", true}, {"result", {{"rows", Json::array()}}}},
      {{"ok", true}, {"result", "x"}},
      {{"ok", false}, {"error", "olmadı"}},
      {{"ok", 1}, {"result", core::json_text(bytes("[1]"))}},
      {{"ok", true}},
      Json("text"),
  };
  for (auto& c : cases) {
    const Json before = c;
    EXPECT_EQ(core::take_result_json(c), std::nullopt) << before.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(c, before);
  }
}

TEST(ValidUtf8, ByTheStandardsRules) {
  const struct {
    std::string s;
    bool valid;
  } cases[] = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"ascii text longer than sixteen bytes", true},
      {"\xc3\xa7\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true},  // ç € 😀 U+10FFFF
      {"sixteen ascii b\xff", false},                                  // after the fast path
      {"\x80", false},
      {"\xc0\x80", false},          // overlong NUL
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"ends mid-way \xe2\x82", false},
      {"\xc3(", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::valid_utf8(c.s), c.valid) << c.s;
}

}  // namespace

// The parts a query's answer is sent in: every cut falls between two rows,
// whatever the rows' strings and nested values hold, the last at the rows'
// closing bracket; a text that is not an object with a rows array is left
// alone.
TEST(RowCuts, FallBetweenRowsOnly) {
  const std::string rows[] = {
      R"({"t":"},{\"rows\":[","n":1})",
      R"({"t":"back\\","j":[{"a":[1,2]},{"b":"]"}]})",
      R"(null)",
      R"({"t":"\\\"],\"x\":{","e":{}})",
      R"({"t":"ü € 😀","n":-1.5e+300})",
  };
  std::string all;
  for (int k = 0; k < 40; ++k) {
    if (k) all += ',';
    all += rows[k % 5];
  }
  const std::string head = R"({"columns":["rows","t\"],\"rows\":["],"rows":[)";
  const std::string tail = R"(],"affected":null,"total":null,"resultId":3})";
  for (const std::string& body : {all, std::string()}) {
    const std::string text = head + body + tail;
    for (std::size_t step : {std::size_t(0), std::size_t(50), std::size_t(300), std::size_t(1) << 20}) {
      const auto open = core::array_open(text, "rows");
      ASSERT_EQ(open, head.size() - 1);
      // Each part between cuts is whole rows: parsed as an array, they are the rows in order.
      Json got = Json::array();
      std::size_t parts = 0;
      for (std::size_t at = *open + 1;;) {
        const auto end = core::elements_cut(text, at, step);
        ASSERT_TRUE(end) << step << " " << at;
        const std::size_t from = text[at] == ',' ? at + 1 : at;
        for (const auto& r : Json::parse("[" + text.substr(from, *end - from) + "]")) got.push_back(r);
        ++parts;
        if (text[*end] == ']') {
          EXPECT_EQ(text.substr(*end), tail);
          break;
        }
        at = *end;
      }
      EXPECT_EQ(got, Json::parse("[" + body + "]")) << step;
      if (step == 0 && !body.empty()) {
        EXPECT_EQ(parts, 40u);
      } else if (step == std::size_t(1) << 20) {
        EXPECT_EQ(parts, 1u);
      }
    }
  }
  for (const char* other :
       {R"({"rows":1})", R"([{"rows":[1,2]}])", R"({"a":{"rows":[1,2]}})", R"("rows")", "", R"({"a":"\"rows\":[1]"})"})
    EXPECT_EQ(core::array_open(other, "rows"), std::nullopt) << other;
  // Only the member asked for: another key's array, a longer or shorter name, is no cut.
  EXPECT_EQ(core::array_open(R"({"row":[1],"rowsy":[2],"items":[3]})", "rows"), std::nullopt);
  EXPECT_EQ(core::array_open(R"({"row":[1],"rowsy":[2],"items":[3]})", "items"), 31u);
  // Not well nested past a row: some cut is refused before the closing bracket.
  for (const char* other : {R"({"rows":[1,2)", R"({"rows":[1,"2]})", R"({"rows":[1}])"}) {
    std::optional<std::size_t> end = 8;
    while (end && other[*end] != ']') end = core::elements_cut(other, *end + (*end == 8 ? 1 : 0), 0);
    EXPECT_EQ(end, std::nullopt) << other;
  }
}

// The hand-over between a read and the page: texts in order, at most a few
// waiting; once the page leaves or the statement is cancelled the writer is
// told at once, even while it waits, and what waited is let go.
TEST(AnswerParts, HandsOnInOrderAndTellsTheWriterWhenNobodyTakes) {
  for (const bool by_cancel : {false, true}) {
    SCOPED_TRACE(by_cancel ? "cancelled" : "abandoned");
    core::AnswerParts out;
    std::mutex mu;
    std::condition_variable cv;
    std::size_t puts = 0;
    out.on_put([&] {
      std::lock_guard lk(mu);
      ++puts;
      cv.notify_all();
    });
    EXPECT_FALSE(out.begun());
    EXPECT_FALSE(out.take());
    auto writer = std::async(std::launch::async, [&] {
      std::size_t n = 0;
      while (out.put("t" + std::to_string(n))) ++n;
      return n;
    });
    auto wait_puts = [&](std::size_t n) {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return puts >= n; });
    };
    wait_puts(core::AnswerParts::kPartsWaiting);
    EXPECT_TRUE(out.begun());
    EXPECT_EQ(out.take(), "t0");
    wait_puts(core::AnswerParts::kPartsWaiting + 1);
    EXPECT_EQ(out.take(), "t1");
    EXPECT_EQ(out.take(), "t2");
    wait_puts(core::AnswerParts::kPartsWaiting + 3);
    // Three wait: the writer waits too, until the reader's end wakes it.
    if (by_cancel)
      out.cancel();
    else
      out.abandon();
    EXPECT_EQ(writer.get(), core::AnswerParts::kPartsWaiting + 3);
    EXPECT_EQ(out.cancelled(), by_cancel);
    EXPECT_EQ(out.abandoned(), !by_cancel);
    if (!by_cancel) {
      EXPECT_FALSE(out.take());
    }
    EXPECT_FALSE(out.put("late"));
  }
}
