// The whole-table CSV on the PostgreSQL test server, read through COPY: held to
// the result cap as every read is, and the session fine after a refusal.
#include <gtest/gtest.h>

#include <string>

#include "core/json_text.h"
#include "db/db_support.h"

namespace {

using dbtest::run;

class PgCsv : public dbtest::ServerTest {
 protected:
  PgCsv()
      : ServerTest({"PG",
                    "postgres.sh",
                    "DROP SCHEMA IF EXISTS csvt CASCADE; CREATE SCHEMA csvt",
                    "DROP SCHEMA IF EXISTS csvt CASCADE",
                    {"s", "one"}}) {}

  core::Result<std::string> csv(const std::string& id, const std::string& table) {
    auto r = run(db::db_table_csv_answer(st, id, "csvt", table));
    if (!r) return std::move(r).take_error();
    return core::json_value(std::move(*r)).get<std::string>();
  }
};

TEST_F(PgCsv, HeldToTheResultCap) {
  script(
      "CREATE TABLE csvt.big AS SELECT g, repeat('x', 100) AS pad FROM generate_series(1, 1000) g;"
      "CREATE TABLE csvt.small AS SELECT 1 AS a, 'x,y' AS b");
  db::Limits small;
  small.result_cap = 4096;
  small.max_connections = 1;
  ASSERT_TRUE(dbtest::connect(st, "one", srv, small));
  auto big = csv("one", "big");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), db::kResultTooBig);
  // The connection left inside the COPY is given up; the next read gets a new one.
  auto ok = csv("one", "small");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "a,b\n1,\"x,y\"");
}

TEST_F(PgCsv, NamesStayQuoted) {
  script(
      R"sql(CREATE TABLE csvt."a""; DROP TABLE x; --" ("c"")" int, "to_json(1)" text); INSERT INTO csvt."a""; DROP TABLE x; --" VALUES (1, 'v'))sql");
  auto got = csv("s", "a\"; DROP TABLE x; --");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "\"c\"\")\",to_json(1)\n1,v");
  auto missing = csv("s", "nothing");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("csvt.nothing"), std::string::npos) << missing.error();
}

}  // namespace
