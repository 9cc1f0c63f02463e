// The streamed answer text against the tree it replaced: every row read by
// read_row_json (or a cell object built key by key), the record written by the
// JSON writer. They must agree byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_text.h"
#include "db/result_text.h"
#include "db/row_json.h"

namespace {

using core::Json;

// The answer as the tree and the JSON writer made it.
std::string reference(const std::vector<std::string>& texts) {
  db::QueryResult r;
  // get_ref throws when the value is of another type, so this relies on a fresh QueryResult
  // already holding an array in rows; the loop then pushes straight into it.
  auto& rows = r.rows.get_ref<Json::array_t&>();
  for (const auto& t : texts) {
    auto v = db::read_row_json(t);
    // A text the reader refuses still takes its place, as null, so the answer has as many rows as
    // there were texts.
    rows.push_back(v ? std::move(*v) : Json(nullptr));
  }
  for (const auto& v : rows)
    if (v.is_object() && !v.empty()) {
      // The first object with a key names the columns. For null, {}, [1], {"x":1,"y":2}, {"z":3}
      // the loop passes three rows, takes x and y and stops, so z is not a column.
      for (auto it = v.begin(); it != v.end(); ++it) r.columns.push_back(it.key());
      break;
    }
  return core::dump_json(db::to_json(std::move(r)));
}

// Feeds the texts to one ResultText and writes what finish gives. A non-null json_text_of shows
// that the answer is still carried as text; had it become a tree, the comparison would only pit
// the JSON writer against itself.
std::string streamed(const std::vector<std::string>& texts, std::size_t cap = 0) {
  db::ResultText out(cap);
  for (const auto& t : texts) out.json_row(t);
  Json j = std::move(out).finish(std::nullopt, std::nullopt);
  EXPECT_NE(core::json_text_of(j), nullptr);
  return core::dump_json(j);
}

TEST(ResultText, RowsAsTheReaderAndWriterHadThem) {
  // One text nests 512 arrays, the other 514. Only agreement with the reference is asserted, so
  // both paths must draw the line in the same place.
  const std::string deep_ok = std::string(512, '[') + std::string(512, ']');
  const std::string too_deep = std::string(514, '[') + std::string(514, ']');
  const struct {
    const char* what;
    std::vector<std::string> rows;
  } cases[] = {
      {"plain row", {R"({"id":1,"a":"x","f":true,"n":null})"}},
      {"white space everywhere", {" {\n\t\"a\" : [ 1 , 2 ,{ \"b\" :null} ] ,\r\"c\":{} ,\"d\":[]} "}},
      {"a key twice, nested and at the top", {R"({"a":1,"b":{"x":1,"y":2,"x":3},"a":{"z":[1]}})"}},
      {"escapes kept and rewritten",
       {R"({"s":"q\"b\\s\/n\nt\tr\rb\bf\f\u0001\u001f\u007f\u00e9\u20ac\ud83d\ude00","k\u0041":1})"}},
      {"raw UTF-8", {"{\"s\":\"çğışöü İ € 😀\"}"}},
      {"invalid UTF-8 replaced",
       {"{\"s\":\"a\xff"
        "b\xc3\"}",
        "{\"\xe0\x80\x80\":1}"}},
      {"lone surrogates refuse the row", {R"({"s":"\ud800"})", R"({"s":"\udc00x"})", R"({"s":"\ud800\u0041"})"}},
      {"numbers",
       {R"({"a":0,"b":-0,"c":9007199254740991,"d":9007199254740992,"e":-9007199254740993,"f":123456789012345678901234,
           "g":0.1,"h":1.50,"i":1e2,"j":1E+2,"k":-0.0,"l":1e400,"m":2.5e-7,"n":123456789012345,"o":-123456789012345,
           "p":1.7976931348623157e308,"q":0.30000000000000004,"r":18446744073709551615,"s":18446744073709551616})"}},
      {"not JSON is a null row",
       {"", "{", "{\"a\":1,}", "[1,]", "{\"a\" 1}", "01", "1.", "-", "tru", "\"a", "{\"a\":\"b\nc\"}", "{} x"}},
      {"other top-level values", {"[1,\"a\"]", "\"text\"", "42", "true", "null"}},
      {"columns from the first object with a key", {"null", "{}", "[1]", R"({"x":1,"y":2})", R"({"z":3})"}},
      {"no rows", {}},
      {"nesting at and past the limit", {deep_ok, too_deep}},
  };
  for (const auto& c : cases) EXPECT_EQ(streamed(c.rows), reference(c.rows)) << c.what;
}

// Past its first megabyte the text takes its expected room at once; the
// columns' head still goes in front when they come only after many rows, and a
// text outgrowing what was expected keeps growing.
TEST(ResultText, BigAnswersAsSmallOnes) {
  // "null," is five bytes, so about 1 MB of rows is written before the first object names any
  // column.
  std::vector<std::string> rows(200000, "null");
  rows.push_back(R"({"id":1,"d":1.50,"s":"a\u00e9"})");
  for (int i = 0; i < 50000; ++i) rows.push_back(R"({"id":)" + std::to_string(i) + R"(,"d":0.5,"s":"q\"b"})");
  const std::string want = reference(rows);
  // The nulls give about 1 MB and the 50,000 objects about 1.6 MB more. Below 2 MiB the growth
  // past the first megabyte would hardly be exercised.
  ASSERT_GT(want.size(), std::size_t(2) << 20);
  for (std::size_t cap : {std::size_t(0), want.size() / 2, want.size() * 2, std::size_t(-1)})
    EXPECT_EQ(streamed(rows, cap), want) << "cap " << cap;
}

TEST(ResultText, CellRowsKeepFirstPlaceAndLastValue) {
  // "a" stands at 0 and 2, one name needs escaping and one is not valid UTF-8.
  const std::vector<std::string> names = {"a", "b", "a", "c\"", "\xff"};
  db::ResultText out;
  // cells_row passes only an index to its callback, so the names have to be known before the first
  // row.
  out.plan_cells(names);
  out.columns(names);
  std::vector<std::vector<Json>> cells = {
      {1, "x", 2, 1.5, nullptr},
      {Json(std::uint64_t(18446744073709551615ull)), "a\n\"b\" \x01", false, -0.0, "\xc3\xa9\xff"},
  };
  for (const auto& row : cells) out.cells_row([&](std::size_t i) { return row[i]; });

  Json want_rows = Json::array();
  for (const auto& row : cells) {
    Json o = Json::object();
    auto& obj = o.get_ref<Json::object_t&>();
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto [it, inserted] = obj.emplace(names[i], Json(row[i]));
      // emplace leaves a key that is already there in its place, and the later value then replaces
      // the earlier one. The first row becomes a:2, b:"x" and so on, with a still in front.
      if (!inserted) it->second = row[i];
    }
    want_rows.push_back(std::move(o));
  }
  db::QueryResult want;
  want.columns = names;
  want.rows = std::move(want_rows);
  want.total = 7;
  EXPECT_EQ(core::dump_json(std::move(out).finish(std::nullopt, 7)), core::dump_json(db::to_json(std::move(want))));
}

TEST(ResultText, ReadBackAsTheRecord) {
  db::ResultText out;
  // 9007199254740993 is 2^53+1, which a double cannot hold, so it is expected back as a string,
  // while 0.5 stays a number.
  out.json_row(R"({"n":9007199254740993,"d":0.5,"s":"x"})");
  auto r = db::read_query_result(std::move(out).finish(3, std::nullopt));
  EXPECT_EQ(r.columns, (std::vector<std::string>{"n", "d", "s"}));
  EXPECT_EQ(r.rows.dump(), R"([{"n":"9007199254740993","d":0.5,"s":"x"}])");
  EXPECT_EQ(r.affected, 3u);
  EXPECT_FALSE(r.total);
}

}  // namespace
