// Statement text and value decoding without a server: quoting, number text,
// the row JSON reader's exact numbers, MySQL cells by type, ColumnDef reading.
#include <gtest/gtest.h>

#include <cstring>

#include "db/db.h"
#include "db/my_cell.h"
#include "db/row_json.h"
#include "db/session.h"
#include "support/record_check.h"

namespace {

using core::Json;
using db::Dialect;

// Only the dialect's own quote mark is doubled: a"b becomes "a""b" for PostgreSQL but `a"b` for
// MySQL. A dot does not split a name, so public.t stays one identifier, and a schema and its table
// have to be quoted apart. Blanks are kept, and an empty name still gets its pair of marks.
TEST(Quote, Identifiers) {
  struct Case {
    Dialect d;
    std::string name, want;
  } cases[] = {
      {Dialect::postgres, "a\"b", "\"a\"\"b\""},
      {Dialect::mysql, "a\"b", "`a\"b`"},
      {Dialect::mysql, "a`b", "`a``b`"},
      {Dialect::postgres, "a`b", "\"a`b\""},
      {Dialect::postgres, "public.t", "\"public.t\""},
      {Dialect::mysql, "", "``"},
      {Dialect::postgres, " x ", "\" x \""},
  };
  for (const auto& c : cases) EXPECT_EQ(db::ident(c.d, c.name), c.want) << c.name;
}

// Numbers go in bare while the string "5" keeps its quotes, so the JSON type decides and not the
// look of the text. Objects and arrays are dumped to JSON first and then quoted as any string is;
// for MySQL this doubles the backslashes of the dump, so \" inside the JSON becomes \\" in the
// statement.
TEST(Quote, Literals) {
  struct Case {
    Dialect d;
    Json v;
    // Passed as the third argument of lit. With it set, MySQL text doubles only the single quote:
    // the two characters \' give '\''' instead of '\\'''.
    bool nbe;
    std::string want;
  } cases[] = {
      {Dialect::postgres, nullptr, false, "NULL"},
      {Dialect::mysql, true, false, "TRUE"},
      {Dialect::postgres, false, false, "FALSE"},
      {Dialect::postgres, 42, false, "42"},
      {Dialect::mysql, -7, false, "-7"},
      {Dialect::postgres, "it's", false, "'it''s'"},
      {Dialect::mysql, "it's", false, "'it''s'"},
      {Dialect::postgres, "", false, "''"},
      // PostgreSQL: a backslash makes an E'' literal, read alike under either
      // standard_conforming_strings setting.
      {Dialect::postgres, "a\\b", false, "E'a\\\\b'"},
      {Dialect::postgres, "\\'; DROP TABLE t; --", false, "E'\\\\''; DROP TABLE t; --'"},
      {Dialect::mysql, "a\\b", false, "'a\\\\b'"},
      {Dialect::mysql, "\\'", false, "'\\\\'''"},
      // Under NO_BACKSLASH_ESCAPES a backslash is an ordinary character.
      {Dialect::mysql, "\\'", true, "'\\'''"},
      {Dialect::postgres, Json::parse(R"({"a":"it's"})"), false, "'{\"a\":\"it''s\"}'"},
      {Dialect::mysql, Json::parse(R"(["say \"hi\""])"), false, "'[\"say \\\\\"hi\\\\\"\"]'"},
      {Dialect::postgres, "5", false, "'5'"},
  };
  for (const auto& c : cases) EXPECT_EQ(db::lit(c.d, c.v, c.nbe), c.want) << c.v.dump();
}

// Doubles print in plain digits from 0.00001 up to below 1e16 and with an exponent outside that
// range. A whole double keeps its ".0", so 1e2 gives 100.0 and still reads as a double, while
// integers print bare up to the unsigned 64-bit maximum.
TEST(Quote, NumberText) {
  struct Case {
    Json v;
    std::string want;
  } cases[] = {
      {1.5, "1.5"},
      {100.0, "100.0"},
      {Json::parse("1e2"), "100.0"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e16, "1e+16"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123456789012345.0, "123456789012345.0"},
      {1.25e-7, "1.25e-7"},
      {-2.5e20, "-2.5e+20"},
      {Json(std::uint64_t(18446744073709551615ull)), "18446744073709551615"},
      {Json(-3), "-3"},
  };
  for (const auto& c : cases) EXPECT_EQ(db::number_text(c.v), c.want) << c.v.dump();
}

// Numbers from the server: exact integers, doubles that reproduce the text, and
// the server's own digits as a string otherwise (never a null row).
TEST(RowJson, Numbers) {
  struct Case {
    const char* token;
    // 9007199254740991 is 2^53 - 1, the largest integer here kept as a number; one more, and its
    // digits come back as a string.
    Json want;
  } cases[] = {
      {"1.50", 1.5},
      {"0.1", 0.1},
      {"42", 42},
      {"-42", -42},
      {"9007199254740991", 9007199254740991ull},
      {"9007199254740992", "9007199254740992"},
      {"-9007199254740993", "-9007199254740993"},
      {"18446744073709551616", "18446744073709551616"},
      {"1e400", "1e400"},
      {"1e-400", "1e-400"},
      {"12345678901234567.89", "12345678901234567.89"},
      {"3.0", 3.0},
      {"1e2", 100.0},
  };
  for (const auto& c : cases) {
    auto row = db::read_row_json(std::string("{\"n\":") + c.token + "}");
    ASSERT_TRUE(row) << c.token;
    EXPECT_EQ((*row)["n"], c.want) << c.token;
    EXPECT_EQ((*row)["n"].is_string(), c.want.is_string()) << c.token;
    // JSON numbers compare by value, so 3 would equal 3.0 above; the kind needs its own check.
    EXPECT_EQ((*row)["n"].is_number_float(), c.want.is_number_float()) << c.token;
  }
}

// A repeated key keeps its first place and takes its last value, so "a" stays ahead of "b" but
// reads 2. The surrogate pair joins into one character.
TEST(RowJson, Structure) {
  auto r = db::read_row_json(R"({"a":1,"b":{"x": [1, 2, "\u00e7\ud83d\ude00"]},"a":2, "s":"q\"\\\n"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"a":2,"b":{"x":[1,2,"ç😀"]},"s":"q\"\\\n"})");
  for (const char* bad : {"{", "{\"a\":}", "[1,]", "\"\\ud800\"", "tru", "{} x", "01"})
    EXPECT_FALSE(db::read_row_json(bad)) << bad;
}

// Makes column metadata by hand. The struct is zeroed first because only three of its members are
// set, and the rest would otherwise hold indeterminate values.
MYSQL_FIELD field(enum_field_types t, unsigned flags = 0, unsigned long length = 0) {
  MYSQL_FIELD f;
  std::memset(&f, 0, sizeof f);
  f.type = t;
  f.flags = flags;
  f.length = length;
  return f;
}

// One cell is reused throughout: the column type picks the member that is read, so each check sets
// just that member and leaves older values in the others.
TEST(MyCell, TypesWithoutServer) {
  db::MyCell c;
  c.null = false;
  // MySQL 8's JSON column code and geometry (SRID + WKB) cannot come from MariaDB.
  c.bytes = R"({"a": 1})";
  EXPECT_EQ(db::my_cell(field(static_cast<enum_field_types>(245)), c), R"({"a": 1})");
  const char geo[] = "\xE6\x10\x00\x00\x01\x01\x00\x00\x00";
  // The length is given because the bytes contain zeros, which would end a C string early. The
  // first four bytes are the SRID and are dropped; the other five come out as hex.
  c.bytes = std::string_view(geo, 9);
  EXPECT_EQ(db::my_cell(field(MYSQL_TYPE_GEOMETRY), c), "0101000000");
  c.i = -1;  // all bits of an unsigned BIGINT
  EXPECT_EQ(db::my_cell(field(MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG), c), "18446744073709551615");
  c.i = 5;
  EXPECT_EQ(db::my_cell(field(MYSQL_TYPE_TINY, UNSIGNED_FLAG), c), 5u);
  c.f = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(db::my_cell(field(MYSQL_TYPE_FLOAT), c).is_null());
  c.null = true;
  // The null flag wins over the bytes still held from the geometry check.
  EXPECT_TRUE(db::my_cell(field(MYSQL_TYPE_VAR_STRING), c).is_null());
}

// The server's digits stay as they are, trailing zeros included, until the value falls below
// 0.000001: 0.00000012 becomes 1.2E-7. A zero with eight decimals shrinks to 0.
TEST(MyCell, DecimalText) {
  struct Case {
    const char* server;
    const char* want;
  } cases[] = {
      {"12.50", "12.50"},           {"0.000001", "0.000001"},
      {"0.0000001", "1E-7"},        {"0.00000012", "1.2E-7"},
      {"0.00000000", "0"},          {"1234.5000000000", "1234.5000000000"},
      {"-0.00000012", "-1.2E-7"},   {"-12", "-12"},
      {"0.10000000", "0.10000000"}, {"99999999999999999999999999999.99", "99999999999999999999999999999.99"},
  };
  for (const auto& c : cases) EXPECT_EQ(db::decimal_text(c.server), c.want) << c.server;
}

TEST(Text, UnicodeTrim) {
  EXPECT_EQ(db::trim_space("\xC2\xA0\t select 1 \xE3\x80\x80\n"), "select 1");
  EXPECT_EQ(db::trim_space("  \xE2\x80\xA8"), "");
  // Trimming must go by whole characters, since this letter is made of two non-ASCII bytes just as
  // the no-break space is.
  EXPECT_EQ(db::trim_space("\xC3\xA7"), "\xC3\xA7");
}

TEST(ColumnDefReader, TakesTheListedKeys) {
  db::ColumnDef full{"id", "int", false, "0", true};
  Json j = core::write_fields(full);
  EXPECT_EQ(j.dump(), R"({"name":"id","dataType":"int","nullable":false,"default":"0","isPk":true})");
  testing_support::expect_reader_takes_listed_keys<db::ColumnDef>(j, db::read_column_def);
}

TEST(ColumnDefReader, FormsAndRefusals) {
  auto obj = db::read_column_def(Json::parse(R"({"isPk":true,"name":"id","dataType":"int","nullable":false,"x":1})"));
  ASSERT_TRUE(obj) << obj.error();
  // The array form goes by position and needs exactly five elements, so four or six are refused
  // below. The object form takes its keys in any order, ignores the unknown "x" and may leave
  // "default" out.
  auto arr = db::read_column_def(Json::parse(R"(["id","int",false,null,true])"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(obj->name, arr->name);
  EXPECT_EQ(obj->dataType, arr->dataType);
  EXPECT_EQ(obj->nullable, arr->nullable);
  EXPECT_EQ(obj->isPk, arr->isPk);
  EXPECT_FALSE(arr->default_);
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"nullable":true,"isPk":false})", "missing field `name`"},
      {R"({"name":"a","dataType":"int","isPk":false})", "missing field `nullable`"},
      {R"({"name":"a","dataType":"int","nullable":true,"isPk":false,"default":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","dataType":"int","nullable":"no","isPk":false})", "invalid type: string, expected a boolean"},
      {R"(["a","int",false,null])", "invalid length 4, expected struct ColumnDef with 5 elements"},
      {R"(["a","int",false,null,true,1])", "invalid length 6, expected fewer elements in array"},
      {R"(7)", "invalid type: integer `7`, expected struct ColumnDef"},
  };
  for (const auto& c : cases) {
    auto r = db::read_column_def(Json::parse(c.json));
    // Stops the test if the read succeeded, as there would be no error to compare next.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

TEST(Records, KeysAndOrder) {
  db::QueryResult q;
  q.columns = {"a"};
  q.rows.push_back(Json::parse(R"({"a":1})"));
  EXPECT_EQ(db::to_json(std::move(q)).dump(), R"({"columns":["a"],"rows":[{"a":1}],"affected":null,"total":null})");
  // ColumnInfo writes data_type and is_pk where ColumnDef writes dataType and isPk, so the two
  // records cannot share key names.
  EXPECT_EQ(Json(db::ColumnInfo{"id", "integer", false, std::nullopt, true}).dump(),
            R"({"name":"id","data_type":"integer","nullable":false,"default":null,"is_pk":true})");
  EXPECT_EQ(Json(db::TableInfo{"s", "t"}).dump(), R"({"schema":"s","name":"t"})");
}

}  // namespace
