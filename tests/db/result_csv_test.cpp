// The native CSV of a result against the page's former builder: each expected
// text is what it made of JSON.parse of the same answer (checked in a script
// engine), so every byte the page writes is pinned here.
#include "db/result_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_text.h"
#include "db/result_text.h"

namespace {

using core::Json;

// A result may hold finished JSON text or a value tree. Both are brought to the same bytes here,
// so the tests can compare answers without caring which form a builder chose.
std::string text_of(const Json& j) {
  const auto* t = core::json_text_of(j);
  return t ? std::string(reinterpret_cast<const char*>(t->data()), t->size()) : core::dump_json(j);
}

// The CSV answer and, beside it, the answer db_query gives for the same rows.
struct Both {
  core::Result<Json> csv = Json();
  // Only printed when a check fails, never compared, so tests that build a Both by hand may pass
  // an empty string or their own input here.
  std::string answer;
};

// Rows as PostgreSQL's JSON rendering gives them.
Both of_rows(const std::vector<std::string>& rows) {
  db::ResultText whole, streamed;
  db::CsvRows csv;
  // The CSV is attached before the first row, so that it sees all of them. The other builder gets
  // the same rows with nothing attached and keeps them for the plain answer.
  streamed.stream_to(&csv);
  for (const auto& r : rows) {
    whole.json_row(r);
    streamed.json_row(r);
  }
  // Flushing comes before finish(), so that rows still held by the builder reach the CSV.
  streamed.flush_rows();
  return {std::move(csv).finish(), text_of(std::move(whole).finish(std::nullopt, std::nullopt))};
}

// Rows made cell by cell (MySQL's), for result columns `names`.
Both of_cells(const std::vector<std::string>& names, const std::vector<std::vector<Json>>& rows) {
  db::ResultText whole, streamed;
  db::CsvRows csv;
  streamed.stream_to(&csv);
  // Both builders take the same calls in the same order: the cell plan, the column names, then the
  // rows. The callback hands out a cell by its column index and refers to the loop's row, so it is
  // good only during the call.
  for (auto* out : {&whole, &streamed}) {
    out->plan_cells(names);
    out->columns(names);
    for (const auto& r : rows) out->cells_row([&](std::size_t i) { return r[i]; });
  }
  streamed.flush_rows();
  return {std::move(csv).finish(), text_of(std::move(whole).finish(std::nullopt, std::nullopt))};
}

// Takes the pair as an rvalue because the last check moves the CSV out; the text is therefore
// copied and compared first. A failed ASSERT leaves only this helper, so a caller's loop still
// goes on to its next case.
void expect_csv(const std::string& what, Both&& b, const std::string& csv) {
  ASSERT_TRUE(b.csv) << what << ": " << b.csv.error();
  const std::string got = text_of(*b.csv);
  // The answer's text is the one the JSON writer makes of the CSV string.
  EXPECT_EQ(got, core::dump_json(Json(csv))) << what << "\n" << b.answer;
  EXPECT_EQ(core::json_value(std::move(*b.csv)).get<std::string>(), csv) << what;
}

// A number in a cell of its own keeps the server's digits where a double would lose them:
// 9007199254740993 and 1e400 stay as written, while 100.0 prints as 100 and -0 as 0. Inside an
// object or array the same 9007199254740993 turns into a quoted string of digits, and 2.50 becomes
// 2.5.
TEST(ResultCsv, CellsAsThePageWritesThem) {
  // A cell is quoted when it holds a double quote, a comma, a line feed or a carriage return, and
  // its double quotes are doubled. A tab, another control character or a backslash does not cause
  // quoting, and null and the empty string both give an empty cell.
  const struct {
    const char* what;
    // The header comes from the first row that reads as JSON. Rows that do not read keep their
    // place as lines of bare commas, also those ahead of that first row: with columns b and a, two
    // such rows, one good row and another bad one give "b,a", ",", ",", "1,x", ",". Later rows are
    // matched by key and not by order, so {"b":2,"a":1} under a,b gives 1,2.
    std::vector<std::string> rows;
    // In nested objects, keys that are array indexes come first in numeric order and the others
    // follow in the order given, as JavaScript orders properties. The last index is 4294967294, so
    // 4294967295 stays among the text keys, as do "01", "-1" and "1.5", which are not the plain
    // form of an index.
    const char* csv;
  } cases[] = {
      {"numbers as the page prints them",
       {R"({"i":1,"neg":-42,"z":-0,"f":1.5,"big":1e21,"e20":1e20,"hundred":100.0,"exp":1.0E+2,"tiny":1e-7,"small":0.000001,"third":0.3333333333333333,"max":1.7976931348623157e308,"min":5e-324,"huge":1e400,"long":123456789012345678,"digits":9007199254740993,"frac":12345678901234567890.5,"neg_small":-1.5e-10})"},
       "i,neg,z,f,big,e20,hundred,exp,tiny,small,third,max,min,huge,long,digits,frac,neg_small\n1,-42,0,1.5,1e+21,"
       "100000000000000000000,100,100,1e-7,0.000001,0.3333333333333333,1.7976931348623157e+308,5e-324,1e400,"
       "123456789012345678,9007199254740993,12345678901234567890.5,-1.5e-10"},
      {"texts: quoted only for a double quote, a comma or a line feed",
       {R"({"plain":"abc","q":"say \"hi\"","c":"a,b","n":"two\nlines","cr":"cr\rtab\t","bs":"back\\slash \\n","ctl":"\u0001\u001f\u007f","u":"\u00e9\u20ac\ud83d\ude00 ç","empty":"","sl":"a\/b","only":"\""})"},
       "plain,q,c,n,cr,bs,ctl,u,empty,sl,only\nabc,\"say \"\"hi\"\"\",\"a,b\",\"two\nlines\",\"cr\rtab\t\",back\\slash "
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

// In the second row the first "a" is null and the second is 2.5, and both columns show 2.5: the
// later value replaces the earlier one even when that one is null.
TEST(ResultCsv, CellsOfRowsMadeCellByCell) {
  // A name listed twice shows its last value twice, as the page looks it up.
  expect_csv("cells",
             of_cells({"a", "b", "a"},
                      {{Json("x"), Json(1), Json("y")}, {Json(nullptr), Json::parse(R"({"k":[1,"a,b"]})"), Json(2.5)}}),
             "a,b,a\ny,1,y\n2.5,\"{\"\"k\"\":[1,\"\"a,b\"\"]}\",2.5");
}

// The token is rounded to a double and printed as JavaScript does: plain digits from 1e-6 to below
// 1e21, an exponent outside that. 12345678901234567 gives 12345678901234568 because doubles of
// that size lie 2 apart, and 999999999999999999999 rounds up to 1e21 and so gets an exponent. This
// function alone does not keep exact digits: 1e400 gives Infinity here, though a cell shows it as
// 1e400.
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

// The CSV of COPY lines, one column per kind.
core::Result<Json> of_copy(const std::vector<std::string>& names, std::vector<db::CellKind> kinds,
                           const std::vector<std::string>& lines) {
  db::CsvCopyRows csv(names, std::move(kinds));
  // Stops at the first refused line and names it in the error, which tells more than the failure
  // finish() would give afterwards.
  for (const auto& l : lines)
    if (!csv.line(l)) return core::fail("line not read: " + l);
  return std::move(csv).finish();
}

// Each cell as COPY writes it beside the same value as to_json renders it: the
// two ways must give the page's bytes.
TEST(ResultCsv, CopyCellsAsTheirJsonRenderingGivesThem) {
  using K = db::CellKind;
  const std::string deep_ok = std::string(512, '[') + std::string(512, ']');
  // In a cell, 513 nested arrays are one level too many for the row reader; the next test pins the
  // result as a line of bare commas. The pair of 512 and 513 makes both ways change over at the
  // same depth.
  const std::string too_deep = std::string(513, '[') + std::string(513, ']');
  const struct {
    K kind;
    // The same value in two spellings. COPY has its own escapes: \x41 and \101 are both A, \7x is
    // the control character 7 followed by x, and \\N is a backslash and an N, not null. In a JSON
    // cell COPY doubles each backslash, so the JSON escape \" arrives as \\". NaN and the
    // infinities have no JSON number, so their rendering is a string.
    std::string copy, json;
  } cases[] = {
      {K::number, "1", "1"},
      {K::number, "-0", "-0"},
      {K::number, "2147483647", "2147483647"},
      {K::number, "-9223372036854775808", "-9223372036854775808"},
      {K::number, "9223372036854775807", "9223372036854775807"},
      {K::number, "18446744073709551615", "18446744073709551615"},
      {K::number, "9007199254740991", "9007199254740991"},
      {K::number, "9007199254740993", "9007199254740993"},
      {K::number, "-9007199254740993", "-9007199254740993"},
      {K::number, "1234567890123456", "1234567890123456"},
      {K::number, "1.25", "1.25"},
      {K::number, "125000.00", "125000.00"},
      {K::number, "100.000", "100.000"},
      {K::number, "-0.5", "-0.5"},
      {K::number, "0.1", "0.1"},
      {K::number, "1e+21", "1e+21"},
      {K::number, "1e+20", "1e+20"},
      {K::number, "1e-07", "1e-07"},
      {K::number, "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {K::number, "5e-324", "5e-324"},
      {K::number, "12345678901234567890.123456789", "12345678901234567890.123456789"},
      {K::number, "0.00000000000000000001", "0.00000000000000000001"},
      {K::number, "0.1000000000000000055511151231257827", "0.1000000000000000055511151231257827"},
      {K::number, "0.000001", "0.000001"},
      {K::number, "0.0000012500", "0.0000012500"},
      {K::number, "0.0000001", "0.0000001"},
      {K::number, "-0.000", "-0.000"},
      {K::number, "0.0", "0.0"},
      {K::number, "123456789012345.0", "123456789012345.0"},
      {K::number, "1234567890123456.5", "1234567890123456.5"},
      {K::number, "0.1234567890123456", "0.1234567890123456"},
      {K::number, "0.000123456789012345", "0.000123456789012345"},
      {K::number, "100000000000000000000000", "100000000000000000000000"},
      {K::number, "123456789012345000000.5", "123456789012345000000.5"},
      {K::number, "NaN", "\"NaN\""},
      {K::number, "Infinity", "\"Infinity\""},
      {K::number, "-Infinity", "\"-Infinity\""},
      {K::boolean, "t", "true"},
      {K::boolean, "f", "false"},
      {K::text, "abc", "\"abc\""},
      {K::text, "", "\"\""},
      {K::text, R"(say "hi", a\nb\rc\td\\e)", R"("say \"hi\", a\nb\rc\td\\e")"},
      {K::text, R"(\b\f\v\x41\101\7x\\N)", R"("\b\f\u000bAA\u0007x\\N")"},
      {K::text, "\x01\x1f\x7f \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", R"("\u0001\u001f\u007f é€😀")"},
      {K::text, "\"", R"("\"")"},
      {K::text, "a,b", R"("a,b")"},
      {K::text, "ab   ", R"("ab   ")"},
      {K::text, std::string(100000, 'x') + "," + std::string(100000, '"'),
       "\"" + std::string(100000, 'x') + "," +
           [] {
             // Each double quote takes two characters in JSON, so the repeat constructor of
             // std::string, which repeats one character, cannot build this.
             std::string q;
             for (int i = 0; i < 100000; ++i) q += "\\\"";
             return q;
           }() +
           "\""},
      {K::json, R"({"b": 1, "2": 2, "a": {"1": [1.0, 1e2, -0, 9007199254740993, 1E400]}, "b": "again"})",
       R"({"b": 1, "2": 2, "a": {"1": [1.0, 1e2, -0, 9007199254740993, 1E400]}, "b": "again"})"},
      {K::json, R"(["a,b", "say \\"x\\"", "line\\nfeed", null, true, {}])",
       R"(["a,b", "say \"x\"", "line\nfeed", null, true, {}])"},
      {K::json, R"("2024-01-02T03:04:05.678+00:00")", R"("2024-01-02T03:04:05.678+00:00")"},
      {K::json, R"("\\\\x00ff")", R"("\\x00ff")"},
      {K::json, "null", "null"},
      {K::json, "[1,2]", "[1,2]"},
      {K::json, "[7]", "[7]"},
      {K::json, "[]", "[]"},
      {K::json, "[[1,2],[3,null]]", "[[1,2],[3,null]]"},
      {K::json, "[[[1]]]", "[[[1]]]"},
      {K::json, "[[[[1]]]]", "[[[[1]]]]"},
      {K::json, "[-0,1]", "[-0,1]"},
      {K::json, "[1, 2]", "[1, 2]"},
      {K::json, "[01]", "[01]"},
      {K::json, "[1,]", "[1,]"},
      {K::json, "[1,2", "[1,2"},
      {K::json, "[1234567890123456,1]", "[1234567890123456,1]"},
      {K::json, "[9007199254740993]", "[9007199254740993]"},
      {K::json, "[1.50,2e-3,\"NaN\"]", "[1.50,2e-3,\"NaN\"]"},
      {K::json, R"("a,b")", R"("a,b")"},
      {K::json, R"("")", R"("")"},
      {K::json, R"("ok")", R"("ok")"},
      {K::json, "\"\x7f \xc3\xa9\"", "\"\x7f \xc3\xa9\""},
      {K::json, R"("1 year 2 mons -3 days 04:05:06")", R"("1 year 2 mons -3 days 04:05:06")"},
      {K::json, deep_ok, deep_ok},
      {K::json, too_deep, too_deep},
  };
  for (const auto& c : cases) {
    const auto copy = of_copy({"c"}, {c.kind}, {c.copy});
    ASSERT_TRUE(copy) << c.copy << ": " << copy.error();
    // The rendering is spliced in as raw text, so malformed cells such as [1,] reach the row
    // reader unchanged, and COPY has to give the same bytes for them too.
    auto rows = of_rows({R"({"c":)" + c.json + "}"});
    ASSERT_TRUE(rows.csv) << c.json;
    // The label is cut to 80 characters because one cell is 200001 long.
    EXPECT_EQ(text_of(*copy), text_of(*rows.csv)) << c.copy.substr(0, 80);
  }
  for (K kind : {K::number, K::boolean, K::text, K::json}) {
    // A bare \N is null whatever the kind of its column, so it has to be noticed before the cell
    // is read as a number, a boolean or JSON. The second column shows that the rest of the line
    // still reads.
    const auto copy = of_copy({"c", "d"}, {kind, K::number}, {"\\N\t1"});
    ASSERT_TRUE(copy);
    EXPECT_EQ(text_of(*copy), text_of(*of_rows({R"({"c":null,"d":1})"}).csv));
  }
}

TEST(ResultCsv, CopyRowsAsTheRowsReadAsJson) {
  using K = db::CellKind;
  const std::vector<std::string> names = {"n", "a,b", "q\"", "j", "b"};
  // The third line is too deep in "j" only, yet the whole row goes blank, including its readable 2
  // and "deep". A cell already written for a row must therefore be taken back when a later one is
  // refused.
  const auto copy = of_copy(names, {K::number, K::text, K::text, K::json, K::boolean},
                            {"1\tx\\ty\t\\N\t[1, 2.50]\tt", "-0\t\t\t{\"3\": 1, \"1\": 2}\tf",
                             "2\tdeep\t\\N\t" + std::string(513, '[') + std::string(513, ']') + "\tt"});
  ASSERT_TRUE(copy) << copy.error();
  const auto rows = of_rows(
      {R"({"n":1,"a,b":"x\ty","q\"":null,"j":[1,2.50],"b":true})",
       R"({"n":-0,"a,b":"","q\"":"","j":{"3":1,"1":2},"b":false})",
       R"({"n":2,"a,b":"deep","q\"":null,"j":)" + std::string(513, '[') + std::string(513, ']') + R"(,"b":true})"});
  EXPECT_EQ(text_of(*copy), text_of(*rows.csv));
  // The check above only shows that the two ways agree; this one pins the bytes, so that a mistake
  // made by both would be noticed.
  expect_csv("copy", Both{copy, ""},
             "n,\"a,b\",\"q\"\"\",j,b\n1,x\ty,,\"[1,2.5]\",true\n0,,,\"{\"\"1\"\":2,\"\"3\"\":1}\",false\n,,,,");
  // Rows the reader refuses before the first it reads come after the header.
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  const auto late = of_copy({"a", "j"}, {K::number, K::json}, {"1\t" + deep, "2\t" + deep, "3\t[]", "4\t" + deep});
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(text_of(*late), text_of(*of_rows({R"({"a":1,"j":)" + deep + "}", R"({"a":2,"j":)" + deep + "}",
                                              R"({"a":3,"j":[]})", R"({"a":4,"j":)" + deep + "}"})
                                         .csv));
  // Without lines not even the header is written, although the names are known. rows_csv differs:
  // there an empty list gives the header alone.
  expect_csv("no rows", Both{of_copy(names, {K::number, K::text, K::text, K::json, K::boolean}, {}), ""}, "");
  // The header and both rows are empty here, which leaves just the two line feeds between them.
  expect_csv("no columns", Both{of_copy({}, {}, {"", ""}), ""}, "\n\n");
}

TEST(ResultCsv, CopyLinesItCannotReadFailTheAnswer) {
  using K = db::CellKind;
  // In order: a cell too few, a cell too many, an empty cell too many, text in the number column,
  // a leading zero, no digit after the point, none before it, a backslash with nothing after it,
  // and \x without a hex digit.
  for (const char* bad : {"1", "1\tx\ty", "1\tx\t", "x\tx", "01\tx", "1.\tx", ".5\tx", "1\tx\\", "1\t\\x"}) {
    // A new writer for each case, because a refused line spoils it for good: finish() fails even
    // though the line before was good.
    db::CsvCopyRows csv({"a", "b"}, {K::number, K::text});
    EXPECT_TRUE(csv.line("1\tok"));
    EXPECT_FALSE(csv.line(bad)) << bad;
    EXPECT_FALSE(std::move(csv).finish()) << bad;
  }
  db::CsvCopyRows csv({"b"}, {K::boolean});
  EXPECT_FALSE(csv.line("yes"));
}

// A result the page shows, sent back as JSON.stringify writes its rows.
TEST(ResultCsv, RowsThePageHolds) {
  const struct {
    const char* what;
    // Sets the header and the order of the cells, whatever order the row objects use. A listed
    // name that a row lacks gives an empty cell, and a null row gives only commas.
    std::vector<std::string> columns;
    // All rows are one JSON text. Long digits arrive as strings and print bare, so
    // "9007199254740993" keeps its last digit. Given as a number inside an array, 9007199254740993
    // is rounded to 9007199254740992, where rows from the server keep the digits as a string.
    std::string rows, csv;
  } cases[] = {
      {"quoted header and cells, null empty, no final line feed",
       {"a,b", "q\"", "n\nl", "j"},
       R"([{"a,b":"x,y","q\"":"say \"hi\"","n\nl":null,"j":{"k":1}}])",
       "\"a,b\",\"q\"\"\",\"n\nl\",j\n\"x,y\",\"say \"\"hi\"\"\",,\"{\"\"k\"\":1}\""},
      {"no rows: the header alone", {"a"}, "[]", "a"},
      {"values as they came, columns in the given order, a missing row",
       {"n", "big", "b", "s", "j", "gone"},
       R"([{"gone":"x","j":[1,"a,b"],"s":"","b":false,"big":"9007199254740993","n":-0.5},)"
       R"({"n":1e+21,"big":"-12345678901234567890.000","b":true,"s":"cr\rtab\tünï","j":{"q":"say \"hi\""}},)"
       R"({"n":0,"big":null,"b":null,"s":"\"","j":null},null,{"n":null,"s":"a\nb","j":[]}])",
       "n,big,b,s,j,gone\n-0.5,9007199254740993,false,,\"[1,\"\"a,b\"\"]\",x\n1e+21,-12345678901234567890.000,true,"
       "\"cr\rtab\tünï\",\"{\"\"q\"\":\"\"say \\\"\"hi\\\"\"\"\"}\",\n0,,,\"\"\"\",,\n,,,,,\n,,,\"a\nb\",[],"},
      {"numbers as the page prints them",
       {"i", "z", "f", "big", "e20", "tiny", "small", "max", "min", "neg", "third"},
       R"([{"i":1,"z":0,"f":1.5,"big":1e+21,"e20":100000000000000000000,"tiny":1e-7,"small":0.000001,)"
       R"("max":1.7976931348623157e+308,"min":5e-324,"neg":-1.5e-10,"third":0.3333333333333333}])",
       "i,z,f,big,e20,tiny,small,max,min,neg,third\n1,0,1.5,1e+21,100000000000000000000,1e-7,0.000001,"
       "1.7976931348623157e+308,5e-324,-1.5e-10,0.3333333333333333"},
      {"unicode, control characters and backslashes",
       {"u", "ctl", "cr", "bs", "sep", "q"},
       "[{\"u\":\"é€😀 ç\",\"ctl\":\"\\u0001\\u001f\x7f\\b\\f\",\"cr\":\"cr\\rtab\\t\",\"bs\":\"back\\\\slash "
       "\\\\n\",\"sep\":\"a\u2028b\",\"q\":\"\\\"\"}]",
       "u,ctl,cr,bs,sep,q\né€😀 ç,\x01\x1f\x7f\b\f,\"cr\rtab\t\",back\\slash \\n,a\u2028b,\"\"\"\""},
      {"literals, nulls, a null row and an empty one",
       {"t", "f", "n"},
       R"([{"t":true,"f":false,"n":null},null,{}])",
       "t,f,n\ntrue,false,\n,,\n,,"},
      {"a name listed twice shows its value twice", {"a", "b", "a"}, R"([{"a":"x","b":1}])", "a,b,a\nx,1,x"},
      {"no columns", {}, "[{},null]", "\n\n"},
      {"objects: array-index keys first, by value, as the page reads any text",
       {"o", "deep"},
       R"([{"o":{"b":1,"2":2,"10":3,"a":"x,y","1":5,"01":6,"4294967294":8,"4294967295":9},)"
       R"("deep":{"x":{"3":1,"y":2,"0":[{"9":1,"8":2}]}}}])",
       "o,deep\n\"{\"\"1\"\":5,\"\"2\"\":2,\"\"10\"\":3,\"\"4294967294\"\":8,\"\"b\"\":1,\"\"a\"\":\"\"x,y\"\","
       "\"\"01\"\":6,"
       "\"\"4294967295\"\":9}\",\"{\"\"x\"\":{\"\"0\"\":[{\"\"8\"\":2,\"\"9\"\":1}],\"\"3\"\":1,\"\"y\"\":2}}\""},
      {"numbers as the page reads and writes them back",
       {"a"},
       R"([{"a":[-0,1.0,9007199254740993]}])",
       "a\n\"[0,1,9007199254740992]\""},
  };
  for (const auto& c : cases) expect_csv(c.what, Both{db::rows_csv(c.columns, c.rows), c.rows}, c.csv);
}

// Only JSON.stringify's own form is taken: its strings are spliced into the
// answer as they are, and the quoting reads their escapes.
TEST(ResultCsv, RowsNotAsThePageWritesThemFail) {
  const std::string bad[] = {
      "",
      "{}",
      "[",
      R"([{"a":1})",
      R"([{"a":1},])",
      R"([,{"a":1}])",
      R"([{"a":1}{"a":2}])",
      R"([{"a":1}]x)",
      R"([{"a":1}] )",
      R"( [{"a":1}])",
      R"([{"a": 1}])",
      "[{\"a\":1}\n]",
      R"([1])",
      R"([[1]])",
      R"(["a"])",
      R"([{"a":01}])",
      R"([{"a":1e400}])",
      R"([{"a":tru}])",
      R"([{"a":"\u0041"}])",
      R"([{"a":"\u002c"}])",
      R"([{"a":"\u000a"}])",
      R"([{"a":"\u001F"}])",
      R"([{"a":"\/"}])",
      R"([{"a":"\x"}])",
      R"([{"a":"\ud800"}])",
      R"([{"a":"\ud83d\ude00"}])",
      "[{\"a\":\"x\ny\"}]",
      "[{\"a\":\"\x01\"}]",
      "[{\"a\":\"\xff\"}]",
      "[{\"a\":\"\xc3\"}]",
      R"([{"a":"x})",
      // read whole, also where no column shows it
      R"([{"a":1,"b":{"x":1]}}])",
      R"([{"a":1,"b":[1,]}])",
      R"([{"a":1,"b":[[1]}])",
      R"([{"a":1,"b":{"x"}}])",
      R"([{"a":1,"b":{1:2}}])",
      R"([{"a":1,"b":{"x":1,}}])",
      R"([{"a":1,}])",
      R"([{"a"}])",
      R"([{"a":1,"b":1.}])",
      R"([{"a":1,"b":.5}])",
      R"([{"a":1,"b":-}])",
      R"([{"a":1,"b":1e}])",
      R"([{"a":1,"b":+1}])",
      R"([{"a":1,"b":nulll}])",
      "[{\"a\":1,\"b\":1" + std::string(400, '0') + "}]",
      "[{\"a\":1,\"b\":[\"\xed\xa0\x80\"]}]",
      "[{\"a\":1,\"b\":\"\xc0\xaf\"}]",
      "[{\"a\":1,\"b\":\"\xe0\x80\xaf\"}]",
      "[{\"a\":1,\"b\":\"\xf4\x90\x80\x80\"}]",
      "[{\"a\":1,\"b\":\"\xe2\x82\"}]",
      "[{\"a\":1,\"b\":\"\x80\"}]",
      "[{\"a\":1,\"b\":{\"\\u00e9\":1}}]",
  };
  // Only "a" is listed, so the cases that break inside "b" show that unlisted values are checked
  // as well. Among them are a 1 with 400 zeros, which overflows a double, and malformed UTF-8: an
  // encoded surrogate, overlong forms, a code point above U+10FFFF, a sequence cut short and a
  // stray continuation byte.
  for (const auto& rows : bad) EXPECT_FALSE(db::rows_csv({"a"}, rows)) << rows;
  // What the page may well send stays readable: nesting as deep as it goes,
  // every UTF-8 length, numbers it reads as zero, and a long digit run.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The string case takes the first or last character of each UTF-8 length and the neighbours of
  // the surrogate range. Numbers are held to a looser form than strings: 1E-400 is accepted and
  // reads as 0.
  const struct {
    std::string rows, csv;
  } good[] = {
      {"[{\"a\":1,\"b\":" + deep + "}]", "a\n1"},
      {"[{\"a\":\"\x7f\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"}]",
       "a\n\x7f\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      {R"([{"a":1E-400,"b":-0.0e5}])", "a\n0"},
      {"[{\"a\":1" + std::string(200, '0') + "}]", "a\n1e+200"},
  };
  for (const auto& g : good) {
    auto r = db::rows_csv({"a"}, g.rows);
    ASSERT_TRUE(r) << g.rows.substr(0, 40);
    EXPECT_EQ(core::json_value(std::move(*r)), g.csv) << g.rows.substr(0, 40);
  }
}

// The body the page posts: the columns' JSON on the first line, the rows after.
TEST(ResultCsv, TheBodyThePagePosts) {
  auto r = db::result_csv("[\"a,b\",\"c\"]\n[{\"a,b\":1,\"c\":\"x\\ny\"},null]");
  ASSERT_TRUE(r);
  EXPECT_EQ(core::json_value(std::move(*r)), "\"a,b\",c\n1,\"x\ny\"\n,");
  // These fail for an empty body, a missing second line, no line feed between the parts, columns
  // that are not an array, a column name that is not a string, an unclosed column list, and a
  // blank inside the rows.
  for (std::string_view bad : {"", "[\"a\"]", "[\"a\"][]", "{}\n[]", "[1]\n[]", "[\"a\"\n[]", "[\"a\"]\n[{\"a\": 1}]"})
    EXPECT_FALSE(db::result_csv(bad)) << bad;
}

TEST(ResultCsv, RowsItCannotReadFailTheAnswer) {
  // Rows go straight to CsvRows here, with no ResultText in between. A broken row then fails the
  // whole answer, even after a good one, instead of leaving the line of commas that of_rows gives
  // for it.
  for (const char* bad : {"{\"a\":1", "{\"a\":{\"x\":1]}}", "[1]", "{\"a\" 1}"}) {
    db::CsvRows csv;
    csv.row(R"(["a"])", R"({"a":1})");
    csv.row(R"(["a"])", bad);
    EXPECT_FALSE(std::move(csv).finish()) << bad;
  }
  db::CsvRows csv;
  // The column list is checked too: each name has to be a string, so the 1 fails the answer.
  csv.row(R"(["a",1])", "null");
  EXPECT_FALSE(std::move(csv).finish());
}

}  // namespace
