// The native CSV of a result against the page's builder: each expected text is
// what the page's csvOf makes of JSON.parse of the same answer (checked in a
// script engine), so every byte the page would write is pinned here.
#include "db/result_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_text.h"
#include "db/result_text.h"

namespace {

using core::Json;

std::string text_of(const Json& j) {
  const auto* t = core::json_text_of(j);
  return t ? std::string(reinterpret_cast<const char*>(t->data()), t->size()) : core::dump_json(j);
}

// The CSV answer and, beside it, the answer db_query gives for the same rows.
struct Both {
  core::Result<Json> csv = Json();
  std::string answer;
};

// Rows as PostgreSQL's JSON rendering gives them.
Both of_rows(const std::vector<std::string>& rows) {
  db::ResultText whole, streamed;
  db::CsvRows csv;
  streamed.stream_to(&csv);
  for (const auto& r : rows) {
    whole.json_row(r);
    streamed.json_row(r);
  }
  streamed.flush_rows();
  return {std::move(csv).finish(), text_of(std::move(whole).finish(std::nullopt, std::nullopt))};
}

// Rows made cell by cell (MySQL's), for result columns `names`.
Both of_cells(const std::vector<std::string>& names, const std::vector<std::vector<Json>>& rows) {
  db::ResultText whole, streamed;
  db::CsvRows csv;
  streamed.stream_to(&csv);
  for (auto* out : {&whole, &streamed}) {
    out->plan_cells(names);
    out->columns(names);
    for (const auto& r : rows) out->cells_row([&](std::size_t i) { return r[i]; });
  }
  streamed.flush_rows();
  return {std::move(csv).finish(), text_of(std::move(whole).finish(std::nullopt, std::nullopt))};
}

void expect_csv(const std::string& what, Both&& b, const std::string& csv) {
  ASSERT_TRUE(b.csv) << what << ": " << b.csv.error();
  const std::string got = text_of(*b.csv);
  // The answer's text is the one the JSON writer makes of the CSV string.
  EXPECT_EQ(got, core::dump_json(Json(csv))) << what << "\n" << b.answer;
  EXPECT_EQ(core::json_value(std::move(*b.csv)).get<std::string>(), csv) << what;
}

TEST(ResultCsv, CellsAsThePageWritesThem) {
  const struct {
    const char* what;
    std::vector<std::string> rows;
    const char* csv;
  } cases[] = {
      {"numbers as the page prints them",
       {R"({"i":1,"neg":-42,"z":-0,"f":1.5,"big":1e21,"e20":1e20,"hundred":100.0,"exp":1.0E+2,"tiny":1e-7,"small":0.000001,"third":0.3333333333333333,"max":1.7976931348623157e308,"min":5e-324,"huge":1e400,"long":123456789012345678,"digits":9007199254740993,"frac":12345678901234567890.5,"neg_small":-1.5e-10})"},
       "i,neg,z,f,big,e20,hundred,exp,tiny,small,third,max,min,huge,long,digits,frac,neg_small\n1,-42,0,1.5,1e+21,"
       "100000000000000000000,100,100,1e-7,0.000001,0.3333333333333333,1.7976931348623157e+308,5e-324,1e400,"
       "123456789012345678,9007199254740993,12345678901234567890.5,-1.5e-10"},
      {"texts: quoted only for a double quote, a comma or a line feed",
       {R"({"plain":"abc","q":"say \"hi\"","c":"a,b","n":"two\nlines","cr":"cr\rtab\t","bs":"back\\slash \\n","ctl":"\u0001\u001f\u007f","u":"\u00e9\u20ac\ud83d\ude00 ç","empty":"","sl":"a\/b","only":"\""})"},
       "plain,q,c,n,cr,bs,ctl,u,empty,sl,only\nabc,\"say \"\"hi\"\"\",\"a,b\",\"two\nlines\",cr\rtab\t,back\\slash "
       "\\n,\x01"
       "\x1f"
       "\x7f"
       ",é€😀 ç,,a/b,\"\"\"\""},
      {"literals and nulls",
       {R"({"t":true,"f":false,"n":null})", R"({"t":false,"f":true,"n":"null"})"},
       "t,f,n\ntrue,false,\nfalse,true,null"},
      {"objects and arrays as the page writes them back",
       {R"({"o":{"b":1,"a":"x,y"},"arr":[1,2.50,"q\"",null,true,{}],"e":[],"eo":{},"one":[1],"num":{"x":1e21,"y":1.0,"z":-0,"w":9007199254740993},"s":{"k":"line\nq\"\\"},"u":{"é":"ü"}})"},
       "o,arr,e,eo,one,num,s,u\n\"{\"\"b\"\":1,\"\"a\"\":\"\"x,y\"\"}\",\"[1,2.5,\"\"q\\\"\"\"\",null,true,{}]\",[],{},"
       "[1],\"{\"\"x\"\":1e+21,\"\"y\"\":1,\"\"z\"\":0,\"\"w\"\":\"\"9007199254740993\"\"}\",\"{\"\"k\"\":"
       "\"\"line\\nq\\\"\"\\\\\"\"}\",\"{\"\"é\"\":\"\"ü\"\"}\""},
      {"objects: array-index keys first, by value",
       {R"({"o":{"b":1,"2":2,"10":3,"a":4,"1":5,"01":6,"-1":7,"4294967294":8,"4294967295":9,"1.5":10,"":11},"n":{"x":{"3":1,"y":2,"0":[{"9":1,"8":2}]}}})"},
       "o,n\n\"{\"\"1\"\":5,\"\"2\"\":2,\"\"10\"\":3,\"\"4294967294\"\":8,\"\"b\"\":1,\"\"a\"\":4,\"\"01\"\":6,\"\"-"
       "1\"\":7,\"\"4294967295\"\":9,\"\"1.5\"\":10,\"\"\"\":11}\",\"{\"\"x\"\":{\"\"0\"\":[{\"\"8\"\":2,\"\"9\"\":1}],"
       "\"\"3\"\":1,\"\"y\"\":2}}\""},
      {"keys given twice and a row that is not JSON",
       {R"({"a":1,"b":{"x":1,"x":2},"a":3})", R"({"a":)", R"({"b":2,"a":1})"},
       "a,b\n3,\"{\"\"x\"\":2}\"\n,\n1,2"},
      {"names that need quoting in the header",
       {R"({"a,b":1,"q\"":2,"n\nl":3,"":4,"\u00e9":5})"},
       "\"a,b\",\"q\"\"\",\"n\nl\",,é\n1,2,3,4,5"},
      {"rows that are not JSON before the first that is, and none that is",
       {R"({"a":)", "", R"({"b":1,"a":"x"})", R"(nope)"},
       "b,a\n,\n,\n1,x\n,"},
      {"no rows", {}, ""},

  };
  for (const auto& c : cases) expect_csv(c.what, of_rows(c.rows), c.csv);
}

TEST(ResultCsv, CellsOfRowsMadeCellByCell) {
  // A name listed twice shows its last value twice, as the page looks it up.
  expect_csv("cells",
             of_cells({"a", "b", "a"},
                      {{Json("x"), Json(1), Json("y")}, {Json(nullptr), Json::parse(R"({"k":[1,"a,b"]})"), Json(2.5)}}),
             "a,b,a\ny,1,y\n2.5,\"{\"\"k\"\":[1,\"\"a,b\"\"]}\",2.5");
}

TEST(ResultCsv, NumberTokensAsThePagePrintsThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"1e400", "Infinity"},
      {"-1e400", "-Infinity"},
      {"1e-400", "0"},
      {"-1e-400", "0"},
      {"0.1", "0.1"},
      {"123e-20", "1.23e-18"},
      {"1e-6", "0.000001"},
      {"1e-7", "1e-7"},
      {"1.5e300", "1.5e+300"},
      {"2e21", "2e+21"},
      {"123456789012345678901", "123456789012345680000"},
      {"-0.0", "0"},
      {"-0", "0"},
      {"0.0", "0"},
      {"1234567890123456", "1234567890123456"},
      {"12345678901234567", "12345678901234568"},
      {"0.000001234", "0.000001234"},
      {"1E+2", "100"},
      {"-5e-324", "-5e-324"},
      {"4.35", "4.35"},
      {"0.1e1", "1"},
      {"100e-2", "1"},
      {"999999999999999999999", "1e+21"},
  };
  for (const auto& [token, text] : cases) EXPECT_EQ(db::page_number_text(token), text) << token;
}

TEST(ResultCsv, RowsItCannotReadFailTheAnswer) {
  for (const char* bad : {"{\"a\":1", "{\"a\":{\"x\":1]}}", "[1]", "{\"a\" 1}"}) {
    db::CsvRows csv;
    csv.row(R"(["a"])", R"({"a":1})");
    csv.row(R"(["a"])", bad);
    EXPECT_FALSE(std::move(csv).finish()) << bad;
  }
  db::CsvRows csv;
  csv.row(R"(["a",1])", "null");
  EXPECT_FALSE(std::move(csv).finish());
}

}  // namespace
