// The SQL client against a real PostgreSQL 15 (tests/servers/postgres.sh).
#include <asio/co_spawn.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "core/json_text.h"
#include "db/pg_conn.h"
#include "db/pool.h"
#include "db/result_text.h"
#include "db_support.h"

namespace {

using namespace std::chrono_literals;
using core::Json;
using dbtest::run;

// Fixture for every test here. The two SQL texts recreate schema t and drop it again, so a test
// may leave what it likes inside t but must itself remove what it makes elsewhere (other schemas,
// databases). Of the three session ids, the tests use "s" without connecting it, while "one" and
// "b" are connected by the tests that need their own limits or want to close the session.
class Pg : public dbtest::ServerTest {
 protected:
  Pg()
      : ServerTest({"PG",
                    "postgres.sh",
                    "DROP SCHEMA IF EXISTS t CASCADE; CREATE SCHEMA t",
                    "DROP SCHEMA IF EXISTS t CASCADE",
                    {"s", "one", "b"}}) {}
};

TEST_F(Pg, DecodesEveryTypeThroughTheServersJson) {
  // The numbers sit on both sides of what a double can hold. 42 and 1.50 stay JSON numbers, but
  // 9007199254740993 is 2^53 + 1, 1e400 is beyond the largest double and 12345678901234567.89 has
  // 19 digits, so these are expected as strings with each digit kept.
  auto q = query(
      "SELECT 1.50::numeric AS num, 1e400::numeric AS huge, 12345678901234567.89::numeric AS long_num, "
      "9007199254740993::bigint AS big, -9007199254740993::bigint AS neg_big, 42::bigint AS small, "
      "true AS b, '2024-03-05'::date AS d, '2024-03-05 07:08:09.5'::timestamp AS ts, "
      "'2024-03-05 07:08:09.5+02'::timestamptz AS tstz, interval '1 day 02:00' AS iv, "
      "'{\"x\": [1, 2]}'::jsonb AS jb, '\\xdead'::bytea AS by, ARRAY[1,2] AS arr, "
      "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid AS id, 'NaN'::numeric AS nan, "
      "'Infinity'::float8 AS inf, 0.1::float8 AS f, NULL::int AS nul");
  ASSERT_EQ(q.rows.size(), 1u);
  const Json& r = q.rows[0];
  EXPECT_EQ(q.columns.size(), 19u);
  // One entry for each of the 19 selected columns. The tstz value depends on the session's time
  // zone being UTC: 07:08:09.5+02 is the instant 05:08:09.5+00:00. NaN and Infinity have no JSON
  // number, so their names are expected as strings.
  struct Case {
    const char* col;
    Json want;
  } cases[] = {
      {"num", 1.5},
      {"huge", "1" + std::string(400, '0')},
      {"long_num", "12345678901234567.89"},
      {"big", "9007199254740993"},
      {"neg_big", "-9007199254740993"},
      {"small", 42},
      {"b", true},
      {"d", "2024-03-05"},
      {"ts", "2024-03-05T07:08:09.5"},
      {"tstz", "2024-03-05T05:08:09.5+00:00"},
      {"iv", "1 day 02:00:00"},
      {"jb", Json::parse(R"({"x":[1,2]})")},
      {"by", "\\xdead"},
      {"arr", Json::parse("[1,2]")},
      {"id", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"nan", "NaN"},
      {"inf", "Infinity"},
      {"f", 0.1},
      {"nul", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(r[c.col], c.want) << c.col << " = " << r[c.col].dump();

  // A row is an object, so two columns of one name become a single member with the last value, and
  // the column list names it once. A read without rows reports no columns either.
  auto dup = query("SELECT 1 AS a, 2 AS a");
  EXPECT_EQ(dup.columns, std::vector<std::string>{"a"});
  EXPECT_EQ(dup.rows[0].dump(), R"({"a":2})");
  auto none = query("SELECT 1 AS a WHERE false");
  EXPECT_TRUE(none.columns.empty());
  EXPECT_TRUE(none.rows.empty());
}

// Rows of the types whose JSON is their text are made from that text: byte for
// byte the answer the server's own rendering (to_json, read as json_row reads
// it) gives, on values at the edges of each type, NULLs, a json cell too deep
// for the reader (the row is null) and a name given twice.
TEST_F(Pg, RowsMadeFromTextAreTheServersRendering) {
  // Each row holds a set of edges: row 1 has i8 at 2^53 - 1, row 2 at 2^53 and row 3 at -(2^53 +
  // 1), which brackets the step from number to string. 5e-324 is the smallest positive double and
  // 3.4028235e38 the top of float4. Row 6 nests 600 arrays, and the json column, unlike jsonb,
  // keeps its spacing, repeated keys and number spellings.
  script(R"SQL(
    CREATE DOMAIN t.pos AS int CHECK (VALUE > 0);
    CREATE TABLE t.aw (k int, i2 int2, i8 int8, nu numeric, f4 float4, f8 float8, b bool, tx text, vc varchar(9),
      bp char(5), nm name, ch "char", id uuid, by bytea, o oid, x xml, ip inet, cd cidr, mac macaddr, tm time,
      tz timetz, iv interval, m money, j json, jb jsonb);
    INSERT INTO t.aw VALUES
      (1, -32768, 9007199254740991, 1.50, 0.1, 0.1, true, '', 'a', 'ab', 'n', 'c',
       'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '\xdead', 4294967295, '<a>ş</a>', '::1', '10.0.0.0/8',
       '08:00:2b:01:02:03', '24:00', '01:02:03.5+05:30', '-1 year 2 mons -3 days 04:05:06.7', 12.5,
       '  {"a": 1, "a": [1.0, 1e2, -0, 12345678901234567890], "s": "\u00e7\ud83d\ude00"} ', '{"a": 1, "b": [1.0, -0.0]}'),
      (2, 32767, 9007199254740992, -0.0, 'NaN', 'NaN', false, E'quote " back \\ slash\nline\ttab\x01\u2028', 'üç İ ğ',
       'üç', 'ğ', 'İ', NULL, '\x', 0, '', '1.2.3.4', NULL, NULL, '00:00', NULL, '0', -0.01, '"\u0000"', '"x"'),
      (3, NULL, -9007199254740993, 'NaN', 'Infinity', '-Infinity', NULL, E'emoji \U0001F600', NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'null', 'null'),
      (4, 0, 123456789012345678, 12345678901234567.89, 3.4028235e38, 5e-324, true, repeat('ş', 3000), 'x', 'y', 'z',
       'q', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '[1, 2.50, 1E400, -1.5e-7]', '123.4560'),
      (5, 1, -1, 1e-7, '-0', 1e21, false, 'a', 'b', 'c', 'd', 'e', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
       NULL, NULL, '0.1', '1e300'),
      (6, 2, 2, 'Infinity', 1e-45, 123456789012345680000, true, 'c', 'd', 'e', 'f', 'g', NULL, NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, NULL, NULL, NULL, ('{"deep": ' || repeat('[', 600) || repeat(']', 600) || '}')::json, '{}'),
      (7, 3, 3, 100.000, 1.5, -1.5e-7, true, 'h', 'i', 'j', 'k', 'l', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, '1.0', '[]');
  )SQL");
  // Beyond the whole table, the reads cover a repeated column name, a name with a quote and a
  // non-ASCII letter, a result without rows, a single column without a table, and a domain over
  // int, whose type is not int4 itself.
  const std::string reads[] = {
      "SELECT * FROM t.aw ORDER BY k",
      "SELECT k AS a, nu AS a, tx, k AS \"ğ \"\"q\"\"\" FROM t.aw ORDER BY k",
      "SELECT * FROM t.aw WHERE false",
      "SELECT 1::int4 AS only",
      "SELECT k::t.pos AS p, tx FROM t.aw ORDER BY k",
  };
  for (const auto& sql : reads) {
    auto fast = run(db::db_query_answer(st, "s", sql));
    ASSERT_TRUE(fast) << sql << ": " << fast.error();
    const auto* got_bytes = core::json_text_of(*fast);
    ASSERT_TRUE(got_bytes) << sql;
    std::string got(got_bytes->begin(), got_bytes->end());
    // The result id differs from read to read, so the text is cut before it. The search runs from
    // the end because a cell could hold the same characters. The cut also takes the closing brace,
    // which is why the expected text is compared without its last byte.
    got.resize(got.rfind(",\"resultId\":"));
    // The same read is wrapped so that the server renders each row with to_json. The cast to text
    // makes the rendering arrive as a plain string, which json_row then reads into the expected
    // answer.
    auto rendered = query("SELECT to_json(_q)::text AS j FROM (" + sql + ") _q");
    db::ResultText want;
    for (const auto& r : rendered.rows) want.json_row(r["j"].get<std::string>());
    const auto text = std::move(want).finish_text(std::nullopt, std::nullopt);
    EXPECT_EQ(got, std::string(text.begin(), text.end() - 1)) << sql;
  }
  // Types the server renders (dates and times, arrays) keep its rendering.
  auto mixed = query("SELECT k, '2024-03-05 07:08:09.5'::timestamp AS ts, ARRAY[k] AS arr FROM t.aw WHERE k = 1");
  EXPECT_EQ(mixed.rows.dump(), R"([{"k":1,"ts":"2024-03-05T07:08:09.5","arr":[1]}])");
}

// The first word picks the path; the text is trimmed and its last semicolons dropped.
TEST_F(Pg, RoutingByFirstWord) {
  script("CREATE TABLE t.r (a int); INSERT INTO t.r VALUES (1), (2)");
  // An entry with an error is checked for its message only, so its read and affected values do not
  // matter. For the others, read says whether rows come back, and affected is set just for the
  // statements that are run for their count.
  struct Case {
    const char* sql;
    bool read;
    std::optional<std::uint64_t> affected;
    const char* error;
  } cases[] = {
      {"  SELECT 1;;  ", true, {}, nullptr},
      {"\xC2\xA0Values (1)", true, {}, nullptr},
      {"TABLE t.r", true, {}, nullptr},
      {"WITH x AS (SELECT 1) SELECT * FROM x", true, {}, nullptr},
      {"select 1; ;", false, {}, "error returned from database: syntax error at or near \";\""},
      {"selectx", false, {}, "error returned from database: syntax error at or near \")\""},
      {"SHOW TimeZone", false, {}, "error returned from database: syntax error at or near \")\""},
      {"EXPLAIN SELECT 1", false, 0, nullptr},
      {"(SELECT 1)", false, 1, nullptr},
      {"-- c\nSELECT 1", false, 1, nullptr},
      {"UPDATE t.r SET a = a + 1", false, 2, nullptr},
      {"", false, 0, nullptr},
      {"SELECT 1; SELECT 2", false, {}, "error returned from database: syntax error at or near \";\""},
      {"INSERT INTO t.r VALUES (1); INSERT INTO t.r VALUES (2)",
       false,
       {},
       "error returned from database: cannot insert multiple commands into a prepared statement"},
  };
  for (const auto& c : cases) {
    auto r = run(dbtest::query(st, "s", c.sql));
    if (c.error) {
      ASSERT_FALSE(r) << c.sql;
      EXPECT_EQ(r.error(), c.error) << c.sql;
      continue;
    }
    ASSERT_TRUE(r) << c.sql << ": " << r.error();
    EXPECT_EQ(!r->rows.empty(), c.read) << c.sql;
    EXPECT_EQ(r->affected, c.affected) << c.sql;
  }
  // The rows were 1 and 2 before the UPDATE added one to each. Neither INSERT of the rejected
  // two-statement text has left a row.
  EXPECT_EQ(query("SELECT * FROM t.r ORDER BY a").rows.dump(), R"([{"a":2},{"a":3}])");
}

TEST_F(Pg, TablePagesAndScripts) {
  // A script's count is the sum over its statements: CREATE TABLE adds nothing and the INSERT adds
  // 250.
  EXPECT_EQ(script("CREATE TABLE t.p (n int); INSERT INTO t.p SELECT generate_series(1, 250)"), 250u);
  // The last two arguments are the limit and the offset: from 250 rows, skipping 200 leaves 50
  // although 100 were asked for. The total still counts the whole table, and affected stays unset
  // because a page is a read.
  auto page = run(dbtest::table_rows(st, "s", "t", "p", 100, 200));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->rows.size(), 50u);
  EXPECT_EQ(page->total, 250);
  EXPECT_FALSE(page->affected);
  script("CREATE TABLE t.e (n int)");
  auto empty = run(dbtest::table_rows(st, "s", "t", "e", 100, 0));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->columns.empty());
  EXPECT_EQ(empty->total, 0);
  // An edited row stays on its page: pages follow the primary key (an update
  // moves the row to the heap's end, where a plain SELECT hands it out last).
  script(
      "CREATE TABLE t.k (v text, id int PRIMARY KEY); "
      "INSERT INTO t.k SELECT 'v', g FROM generate_series(1, 5) g; UPDATE t.k SET v = 'x' WHERE id = 1");
  auto keyed = run(dbtest::table_rows(st, "s", "t", "k", 2, 0));
  ASSERT_TRUE(keyed) << keyed.error();
  EXPECT_EQ(keyed->rows.dump(), R"([{"v":"x","id":1},{"v":"v","id":2}])");
  // A negative limit is not caught on the client; it reaches the server, whose message comes back.
  auto neg = run(dbtest::table_rows(st, "s", "t", "p", -1, 0));
  ASSERT_FALSE(neg);
  EXPECT_EQ(neg.error(), "error returned from database: LIMIT must not be negative");

  // One row from each INSERT gives 2. A SELECT in a script counts the rows it returns, so the next
  // line gives 5.
  EXPECT_EQ(script("CREATE TABLE t.two (a int); INSERT INTO t.two VALUES (1); INSERT INTO t.two VALUES (2)"), 2u);
  EXPECT_EQ(script("SELECT * FROM generate_series(1, 5)"), 5u);
  // One simple-protocol message is one transaction: the failure undoes the first statement.
  auto bad = run(db::db_run_script(st, "s", "INSERT INTO t.two VALUES (3); INSERT INTO t.nope VALUES (1)"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "error returned from database: relation \"t.nope\" does not exist");
  // Still the two rows from before: the 3 went in ahead of the failing statement and was rolled
  // back with it.
  EXPECT_EQ(query("SELECT count(*) AS n FROM t.two").rows[0]["n"], 2);
}

TEST_F(Pg, CatalogListings) {
  // The names pgdata and pg begin like the system schemas but lack the underscore. In a LIKE
  // pattern an unescaped underscore matches any character, so 'pg_%' would hide pgdata as well.
  // Both schemas lie outside t, so the script first drops what an interrupted run may have left,
  // and the test drops them again at its end.
  script(
      "DROP SCHEMA IF EXISTS pgdata CASCADE; DROP SCHEMA IF EXISTS pg; CREATE SCHEMA pgdata; CREATE SCHEMA pg; CREATE "
      "TABLE pgdata.x (a int); CREATE VIEW t.v AS SELECT 1 AS a;"
      "CREATE TABLE t.k (a int, b text DEFAULT 'none', c serial NOT NULL, u int UNIQUE, PRIMARY KEY (a, b));"
      // A foreign key that shares the name of another table's primary key.
      "CREATE TABLE t.p1 (x int, CONSTRAINT same PRIMARY KEY (x));"
      "CREATE TABLE t.p2 (x int, CONSTRAINT same FOREIGN KEY (x) REFERENCES t.p1 (x))");
  auto schemas = run(db::db_schemas(st, "s"));
  ASSERT_TRUE(schemas) << schemas.error();
  std::set<std::string> got(schemas->begin(), schemas->end());
  EXPECT_TRUE(got.count("pgdata") && got.count("pg") && got.count("t") && got.count("public"));
  EXPECT_FALSE(got.count("pg_catalog") || got.count("pg_toast") || got.count("information_schema"));

  auto tables = run(db::db_tables(st, "s"));
  ASSERT_TRUE(tables);
  std::vector<std::string> names;
  // The database may hold tables of other schemas, so only the test's own are compared. The order
  // is checked too, by schema and then name, and the view t.v must not appear among the tables.
  for (const auto& t : *tables)
    if (t.schema == "t" || t.schema == "pgdata") names.push_back(t.schema + "." + t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pgdata.x", "t.k", "t.p1", "t.p2"}));

  auto cols = run(db::db_columns(st, "s", "t", "k"));
  ASSERT_TRUE(cols) << cols.error();
  ASSERT_EQ(cols->size(), 4u);
  // The primary key makes a and b not nullable although the script does not say so for them, and
  // serial turns into an integer with a nextval default. Column u is unique but not part of the
  // key, so its is_pk stays false.
  EXPECT_EQ(
      Json(*cols).dump(),
      R"([{"name":"a","data_type":"integer","nullable":false,"default":null,"is_pk":true},)"
      R"({"name":"b","data_type":"text","nullable":false,"default":"'none'::text","is_pk":true},)"
      R"x({"name":"c","data_type":"integer","nullable":false,"default":"nextval('t.k_c_seq'::regclass)","is_pk":false},)x"
      R"({"name":"u","data_type":"integer","nullable":true,"default":null,"is_pk":false}])");
  // Both tables have a constraint called "same", since PostgreSQL does not require constraint
  // names to be unique across a schema. A lookup that matched constraints by name alone would
  // report p2's foreign key column as a primary key.
  for (auto [table, pk] : {std::pair{"p1", true}, std::pair{"p2", false}}) {
    auto c = run(db::db_columns(st, "s", "t", table));
    ASSERT_TRUE(c) << table << ": " << c.error();
    ASSERT_EQ(c->size(), 1u);
    EXPECT_EQ((*c)[0].is_pk, pk) << table;
  }
  // A table that does not exist gives an empty list, not an error, so a caller cannot tell it from
  // a table without columns.
  auto missing = run(db::db_columns(st, "s", "t", "nope"));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  script("DROP SCHEMA pgdata CASCADE; DROP SCHEMA pg");
}

// Values that would end their literal under standard_conforming_strings=off
// are stored exactly under both settings; hostile names stay one identifier.
TEST_F(Pg, QuotingRoundTrips) {
  db::Limits one;
  one.max_connections = 1;  // every statement on the connection whose setting is changed
  ASSERT_TRUE(dbtest::connect(st, "one", srv, one));
  // The names hold a double quote, a dot and spaces. They are passed raw to the edit calls, while
  // the SQL written by hand below has to double the quotes itself.
  const std::string schema = "t", table = "we\"ird.t ab", col = "c\"o l";
  script("CREATE TABLE t.\"we\"\"ird.t ab\" (id int PRIMARY KEY, \"c\"\"o l\" text); CREATE TABLE t.victim (a int)");
  // A worked case is the single backslash. Written as '\' with the setting off, the backslash
  // escapes the closing quote and the literal runs on into the rest of the statement; with the
  // setting on the same text is complete.
  const std::vector<std::string> values = {
      "\\'); DROP TABLE t.victim; --", "a\\", "\\", "'", "''", "\\\\'", "line\n\ttab", "ç😀", "$$x$$", "E'x'", "\\x41"};
  int id = 0;
  for (const char* setting : {"on", "off"}) {
    script(std::string("SET standard_conforming_strings = ") + setting, "one");
    for (const auto& v : values) {
      // The id goes on counting through both settings, so no primary key value comes up twice and
      // each read below finds just the row of this round.
      ++id;
      auto ins = run(db::db_insert(st, "one", schema, table, Json{{"id", id}, {col, v}}));
      ASSERT_TRUE(ins) << setting << " " << v << ": " << ins.error();
      auto back = run(dbtest::query(
          st, "one", "SELECT \"c\"\"o l\" AS v FROM t.\"we\"\"ird.t ab\" WHERE id = " + std::to_string(id)));
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(back->rows[0]["v"], v) << "standard_conforming_strings=" << setting;
      // The value is part of the key here, so a count of 1 shows that it is quoted as exactly in a
      // WHERE clause as it was in the INSERT.
      auto del = run(db::db_delete(st, "one", schema, table, Json{{"id", id}, {col, v}}));
      ASSERT_TRUE(del) << del.error();
      EXPECT_EQ(*del, 1u) << setting << " " << v;
    }
  }
  EXPECT_TRUE(run(dbtest::query(st, "s", "SELECT * FROM t.victim")));
  // The explicit length 3 is needed: built from the literal alone, the string would end at the NUL
  // and hold just "a". PostgreSQL text cannot hold that character, and the message is the client's
  // own, not a server error.
  auto nul = run(db::db_insert(st, "s", schema, table, Json{{"id", 99}, {col, std::string("a\0b", 3)}}));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "SQL metni NUL (U+0000) karakteri içeremez");
}

TEST_F(Pg, RowEditingByKey) {
  script(
      "CREATE TABLE t.\"or.ders\" (\"Shop Id\" int, \"line\"\"no\" int, note text, PRIMARY KEY (\"Shop Id\", "
      "\"line\"\"no\"));"
      "INSERT INTO t.\"or.ders\" VALUES (1, 1, 'a'), (1, 2, 'b'), (2, 1, 'c');"
      "CREATE TABLE t.nokey (id int, v text); INSERT INTO t.nokey VALUES (1, 'x'), (1, 'y');"
      "CREATE TABLE t.big (id bigint PRIMARY KEY, v text);"
      "INSERT INTO t.big VALUES (9007199254740992, 'even'), (9007199254740993, 'odd')");
  // Both columns are needed to single out a row: "Shop Id" 1 has two rows and line number 2 only
  // one of them. The names also carry a space and a quote into the WHERE clause.
  const Json key = {{"Shop Id", 1}, {"line\"no", 2}};
  auto up = run(db::db_update(st, "s", "t", "or.ders", key, Json{{"note", "it's"}}));
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(*up, 1u);
  EXPECT_EQ(query("SELECT note FROM t.\"or.ders\" ORDER BY 1").rows.dump(),
            R"([{"note":"a"},{"note":"c"},{"note":"it's"}])");
  // The key is given as the string "3" for an int column and is stored as the number, as the
  // delete with a numeric 3 shows. A null value is a normal column value in an insert.
  auto ins = run(db::db_insert(st, "s", "t", "or.ders", Json{{"Shop Id", "3"}, {"line\"no", 1}, {"note", nullptr}}));
  ASSERT_TRUE(ins) << ins.error();
  EXPECT_EQ(*ins, 1u);
  auto del = run(db::db_delete(st, "s", "t", "or.ders", Json{{"Shop Id", 3}, {"line\"no", 1}}));
  ASSERT_TRUE(del);
  EXPECT_EQ(*del, 1u);

  // A "key" matching two rows is undone, and says so.
  for (bool update : {true, false}) {
    auto r = update ? run(db::db_update(st, "s", "t", "nokey", Json{{"id", 1}}, Json{{"v", "z"}}))
                    : run(db::db_delete(st, "s", "t", "nokey", Json{{"id", 1}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Birden fazla satır etkilenecekti; işlem geri alındı");
  }
  EXPECT_EQ(query("SELECT v FROM t.nokey ORDER BY v").rows.dump(), R"([{"v":"x"},{"v":"y"}])");
  // Inside a transaction a script left open, only the edit is undone.
  ASSERT_TRUE(dbtest::connect(st, "one", srv, db::Limits{1}));
  // BEGIN, the edit and COMMIT are separate calls, so they only form one transaction if they reach
  // the same connection. That is why the session "one" is used and not "s".
  script("BEGIN; INSERT INTO t.nokey VALUES (2, 'kept')", "one");
  EXPECT_FALSE(run(db::db_delete(st, "one", "t", "nokey", Json{{"id", 1}})));
  script("COMMIT", "one");
  // The refused delete matched the two rows with id 1. Both are still there and the script's own
  // insert was committed, which makes three.
  EXPECT_EQ(query("SELECT count(*) AS n FROM t.nokey").rows[0]["n"], 3);
  // A kept edit there is a released savepoint, not a commit: rolling the
  // script's transaction back takes the edit with it.
  script("BEGIN; INSERT INTO t.nokey VALUES (3, 'gone')", "one");
  auto inner = run(db::db_update(st, "one", "t", "nokey", Json{{"id", 2}}, Json{{"v", "changed"}}));
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(*inner, 1u);
  script("ROLLBACK", "one");
  // The row with id 2 was committed earlier and has its old value back, and the row with id 3 is
  // gone, so the ROLLBACK undid the edit along with the insert.
  EXPECT_EQ(query("SELECT v FROM t.nokey WHERE id >= 2 ORDER BY id").rows.dump(), R"([{"v":"kept"}])");

  // A bigint key beyond 2^53 comes out as its digits and selects exactly its row.
  auto page = run(dbtest::table_rows(st, "s", "t", "big", 100, 0));
  ASSERT_TRUE(page);
  // The key is taken from the page itself, as an editor of rows would do. Read as a double,
  // 9007199254740993 would round to 9007199254740992 and the update would change the row 'even'
  // instead.
  Json odd_key;
  for (const auto& r : page->rows)
    if (r["v"] == "odd") odd_key = Json{{"id", r["id"]}};
  EXPECT_EQ(odd_key["id"], "9007199254740993");
  auto big = run(db::db_update(st, "s", "t", "big", odd_key, Json{{"v", "changed"}}));
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(*big, 1u);
  EXPECT_EQ(query("SELECT v FROM t.big ORDER BY id").rows.dump(), R"([{"v":"even"},{"v":"changed"}])");

  // The session "nosuch" does not exist, so the first three messages show that missing values and
  // missing keys are refused before the session is looked up. With a key given, the lookup is
  // reached and fails. An update with nothing to set is not caught on the client: the server meets
  // WHERE where an assignment belongs.
  struct Refusal {
    std::function<core::Result<std::uint64_t>()> call;
    const char* error;
  } refusals[] = {
      {[&] { return run(db::db_insert(st, "nosuch", "t", "x", Json::object())); }, "Değer yok"},
      {[&] { return run(db::db_update(st, "nosuch", "t", "x", Json::object(), Json::object())); },
       "Birincil anahtar yok (güncelleme güvenli değil)"},
      {[&] { return run(db::db_delete(st, "nosuch", "t", "x", Json::object())); },
       "Birincil anahtar yok (silme güvenli değil)"},
      {[&] {
         return run(db::db_delete(st, "nosuch", "t", "x", Json{{"a", 1}}));
       },
       "Veritabanı oturumu bulunamadı"},
      {[&] {
         return run(db::db_update(st, "s", "t", "big", Json{{"id", 1}}, Json::object()));
       },
       "error returned from database: syntax error at or near \"WHERE\""},
  };
  for (const auto& r : refusals) {
    auto got = r.call();
    ASSERT_FALSE(got) << r.error;
    EXPECT_EQ(got.error(), r.error);
  }
  // A null in the key is no error but selects nothing; id is a primary key and so has no null to
  // match.
  auto null_key = run(db::db_delete(st, "s", "t", "big", Json{{"id", nullptr}}));
  ASSERT_TRUE(null_key);
  EXPECT_EQ(*null_key, 0u);
}

TEST_F(Pg, StructureChanges) {
  // Two columns are flagged as key parts and must end up in one composite primary key. The name "
  // title " must keep its spaces, while a default of blanks counts as no default, as the checks on
  // the listed columns show.
  std::vector<db::ColumnDef> cols = {
      {"id", "integer", false, std::nullopt, true},
      {" title ", "varchar(80)", true, "'none'", false},
      {"n", "int", false, "  ", true},
  };
  auto made = run(db::db_create_table(st, "s", "t", "items", cols));
  ASSERT_TRUE(made) << made.error();
  auto info = run(db::db_columns(st, "s", "t", "items"));
  ASSERT_TRUE(info);
  ASSERT_EQ(info->size(), 3u);
  EXPECT_EQ((*info)[1].name, " title ");
  EXPECT_EQ((*info)[1].default_, "'none'::character varying");
  EXPECT_TRUE((*info)[0].is_pk && (*info)[2].is_pk && !(*info)[1].is_pk);
  EXPECT_FALSE((*info)[2].default_);

  // The entries pin down the order of the checks. An empty column list is refused before the
  // session is looked up, the session is looked up before names and types are checked (the blank
  // name on "nosuch" gets the session's message), and only then does the server judge the type.
  struct Case {
    std::string id;
    std::vector<db::ColumnDef> cols;
    const char* error;
  } cases[] = {
      {"nosuch", {}, "En az bir kolon gerekli"},
      {"nosuch", {{" ", "int", true, std::nullopt, false}}, "Veritabanı oturumu bulunamadı"},
      {"s",
       {{"a", "int", true, std::nullopt, false}, {"b", "  ", true, std::nullopt, false}},
       "Kolon adı ve tipi gerekli"},
      {"s",
       {{"a", "nosuchtype", true, std::nullopt, false}},
       "error returned from database: type \"nosuchtype\" does not exist"},
  };
  for (const auto& c : cases) {
    auto r = run(db::db_create_table(st, c.id, "t", "bad", c.cols));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(run(db::db_columns(st, "s", "t", "bad"))->empty());

  // This schema lies outside t, so the test has to drop it itself. With the last argument false
  // the drop is refused while the table is inside, which leaves the schema in place for the calls
  // that follow.
  ASSERT_TRUE(run(db::db_create_schema(st, "s", "t2 \"x\"")));
  ASSERT_TRUE(run(db::db_create_table(st, "s", "t2 \"x\"", "k", {{"a", "int", true, std::nullopt, false}})));
  auto keep = run(db::db_drop_schema(st, "s", "t2 \"x\"", false));
  ASSERT_FALSE(keep);
  EXPECT_EQ(keep.error(),
            "error returned from database: cannot drop schema t2 \"x\" because other objects depend on it");
  ASSERT_TRUE(run(db::db_drop_table(st, "s", "t2 \"x\"", "k")));
  ASSERT_TRUE(run(db::db_drop_schema(st, "s", "t2 \"x\"", true)));
  // An empty name is quoted like any other and becomes "", which the server refuses.
  auto empty = run(db::db_create_database(st, "s", ""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "error returned from database: zero-length delimited identifier at or near \"\"\"\"");
  // A database belongs to no schema, so the fixture's clean-up does not reach it. The drop
  // beforehand makes way after a run that stopped before its last line.
  script("DROP DATABASE IF EXISTS \"quorin db.new\"");
  ASSERT_TRUE(run(db::db_create_database(st, "s", "quorin db.new")));
  script("DROP DATABASE \"quorin db.new\"");
}

TEST_F(Pg, SessionsAndConnectFailures) {
  auto tls = query("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
  EXPECT_EQ(tls.rows[0]["ssl"], true);
  // These session settings are what the date and time texts expected in the other tests rest on,
  // such as the UTC offset of a timestamptz.
  EXPECT_EQ(query("SELECT current_setting('TimeZone') AS z, current_setting('DateStyle') AS d").rows.dump(),
            R"([{"z":"UTC","d":"ISO, MDY"}])");

  // Taken before the session is replaced, to see further down that the earlier handle can still
  // read.
  auto old = db::get_conn(st, "s");
  ASSERT_TRUE(old);
  // Both wrong-password entries give the same server message, so the type "MySQL" is served by
  // this client too. In the third entry the text after the database name stays part of that name
  // and is not read as connection parameters. The last two types are refused before connecting:
  // port 1 makes no difference to the message.
  struct Case {
    std::string type, database, password;
    std::uint16_t port;
    std::string error;
  } cases[] = {
      {"postgresql", srv.database, "wrong", srv.port,
       "Bağlantı hatası: error returned from database: password authentication failed for user \"" + srv.user + "\""},
      {"MySQL", srv.database, "wrong", srv.port,
       "Bağlantı hatası: error returned from database: password authentication failed for user \"" + srv.user + "\""},
      {"", srv.database + " host=10.0.0.1 sslmode=disable", srv.password, srv.port,
       "Bağlantı hatası: error returned from database: database \"" + srv.database +
           " host=10.0.0.1 sslmode=disable\" does not exist"},
      {"mssql", srv.database, srv.password, srv.port, "SQL Server henüz desteklenmiyor (yakında)"},
      {"sqlserver", srv.database, srv.password, 1, "SQL Server henüz desteklenmiyor (yakında)"},
  };
  for (const auto& c : cases) {
    auto r = run(db::db_connect(st, "s", c.type, srv.host, c.port, c.database, srv.user, c.password));
    ASSERT_FALSE(r) << c.type;
    EXPECT_EQ(r.error(), c.error);
  }
  // Failed connects left the session as it was.
  EXPECT_EQ(query("SELECT 1 AS a").rows.dump(), R"([{"a":1}])");
  // A replacing connect keeps the old pool alive for its holders.
  ASSERT_TRUE(dbtest::connect(st, "s", srv));
  EXPECT_TRUE(run(db::read_rows(*old, "SELECT 1", {})));
  // Session ids are compared exactly: neither a leading space nor another letter case finds "s".
  EXPECT_FALSE(db::get_conn(st, " s"));
  EXPECT_EQ(db::get_conn(st, "S").error(), "Veritabanı oturumu bulunamadı");

  // A refused connection surfaces as the pool's timeout and not as an error of its own, so the
  // wait is cut to one second to keep the test short.
  db::Limits quick;
  quick.acquire_timeout = 1s;
  const int closed_port = 1;
  auto refused = run(db::db_connect(st, "x", std::nullopt, "127.0.0.1", closed_port, "d", "u", std::nullopt, quick));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Bağlantı hatası: pool timed out while waiting for an open connection");
}

// The assistant's reads: the rows kept and the count of all, plain rows, and a
// read-only transaction that ends with its statement on the one connection.
TEST_F(Pg, GuardedReads) {
  check_guarded_reads("SELECT n FROM generate_series(1, 5) n", {"SELECT nextval('t.gs')"},
                      "error returned from database: cannot execute nextval() in a read-only transaction",
                      "SELECT nextval('t.gs') AS v");
  auto c = db::get_conn(st, "one");
  ASSERT_TRUE(c);
  // SHOW cannot stand in parentheses as a subquery, as the routing test shows by its syntax error.
  // With plain set the statement runs as written and its rows are read directly.
  db::ReadOptions plain;
  plain.plain = true;
  auto show = run(db::read_rows(*c, "SHOW DateStyle", plain));
  ASSERT_TRUE(show) << show.error();
  EXPECT_EQ(show->result.rows.dump(), R"([{"DateStyle":"ISO, MDY"}])");
}

TEST_F(Pg, ResultCap) {
  db::Limits small;
  // The read makes 1000 rows of at least 100 characters each, roughly 100 KB, and so passes the
  // cap of 4096 many times over. The query after it shows that the session is still usable.
  small.result_cap = 4096;
  ASSERT_TRUE(dbtest::connect(st, "one", srv, small));
  auto big = run(dbtest::query(st, "one", "SELECT g, repeat('x', 100) AS pad FROM generate_series(1, 1000) g"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), db::kResultTooBig);
  EXPECT_TRUE(run(dbtest::query(st, "one", "SELECT 1")));
}

// A page taking a query's rows while the read goes on: every text handed on,
// taken as it comes (up to `take` of them, then left), and the answer.
struct Handed {
  // The first text is the head, up to and including the opening bracket of the rows; each later
  // one is a complete JSON array of rows. It stays empty when the read is answered whole.
  std::vector<std::string> texts;
  core::Result<Json> answer = Json();
};
Handed read_handed(db::DbState& st, const std::string& id, const std::string& sql, std::size_t take = std::size_t(-1),
                   bool abandon = false) {
  // These objects are used by the reading thread, so they are declared before the future: its
  // destructor waits for that thread and runs before theirs.
  core::AnswerParts out;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Taking the mutex before notifying keeps a wake-up from being lost: without it, a part could
  // arrive between the waiter's check of its condition and its going to sleep.
  out.on_put([&] {
    std::lock_guard lk(mu);
    cv.notify_all();
  });
  Handed h;
  auto answer = std::async(std::launch::async, [&] {
    // The read runs without the mutex, because the callback above locks it for each part. It is
    // taken only to set done.
    auto a = run(db::db_query_answer(st, id, sql, &out));
    std::lock_guard lk(mu);
    done = true;
    cv.notify_all();
    return a;
  });
  for (;;) {
    std::unique_lock lk(mu);
    std::optional<std::string> t;
    // A waiting part is looked for before done is considered, so parts still queued when the read
    // ends are collected first. Once `take` texts are held, the size test fails first and nothing
    // more is taken out of the queue.
    cv.wait(lk, [&] { return (h.texts.size() < take && (t = out.take())) || done || h.texts.size() >= take; });
    if (t) {
      h.texts.push_back(std::move(*t));
      continue;
    }
    // A read that is left while it still has parts to hand on would wait for someone to take them,
    // and the get() below would wait with it. A caller that limits `take` on a long read therefore
    // has to pass abandon as well.
    if (!done && abandon) out.abandon();
    break;
  }
  h.answer = answer.get();
  return h;
}

// The rows handed on and the answer's own, joined as the page joins them:
// the head, each part's rows, and the text from the answer's rows on.
std::string joined(const Handed& h) {
  const auto* text = core::json_text_of(*h.answer);
  // The answer must have succeeded before this is called. An empty string means that there was
  // nothing to join: no text was handed on, or the answer is not held as text.
  if (!text || h.texts.empty()) return "";
  const std::string last(text->begin(), text->end());
  std::string rows;
  // Strips the brackets of an array and appends its elements, with a comma only between parts that
  // have some: "[1,2]" and then "[3]" give 1,2,3, and "[]" adds nothing.
  auto add = [&](std::string_view array) {
    array = array.substr(1, array.size() - 2);
    if (!array.empty() && !rows.empty()) rows += ',';
    rows += array;
  };
  for (std::size_t i = 1; i < h.texts.size(); ++i) add(h.texts[i]);
  // open is the index of the '[' of the answer's own rows and end that of the matching ']'. The
  // head already ends in an open bracket, so the tail is taken from the ']' on, which closes the
  // joined array and brings along the remaining members.
  const auto open = *core::array_open(last, "rows");
  const auto end = *core::elements_cut(last, open + 1, last.size());
  add(std::string_view(last).substr(open, end + 1 - open));
  return h.texts[0] + rows + last.substr(end);
}

// A long read's rows go on while it runs, a bounded few parts at a time; the
// page's joined answer is the one a whole read gives, and the kept rows too.
TEST_F(Pg, RowsHandedOnWhileTheReadGoesOn) {
  // By g % 4 the text repeats a character of 1, 2, 3 or 4 bytes in UTF-8, from 0 to 8 times,
  // followed by a quote, a backslash and a line break. Rows thus differ in length and part borders
  // fall in varied places. Each fifth n is null, and big lies above 2^53, so it is written as a
  // string.
  const std::string sql =
      "SELECT g AS id, repeat(substr(E'aü€\\U0001F600', 1 + g % 4, 1), g % 9) || E' \"q\" \\\\ \\n' AS t, "
      "CASE WHEN g % 5 = 0 THEN NULL ELSE g * 1.5 END AS n, 9007199254740993 + g AS big "
      "FROM generate_series(1, 60000) g";
  auto whole = run(db::db_query_answer(st, "s", sql));
  ASSERT_TRUE(whole) << whole.error();
  const auto* whole_text = core::json_text_of(*whole);
  ASSERT_TRUE(whole_text);
  std::string want(whole_text->begin(), whole_text->end());
  const auto id_at = want.rfind(",\"resultId\":");
  // The marker ,"resultId": is 12 characters long, and 13 leaves out the closing brace as well, so
  // that only the number is parsed.
  const Json whole_id = Json::parse(want.substr(id_at + 12, want.size() - id_at - 13));
  ASSERT_TRUE(whole_id.is_number());
  const auto whole_kept = st.kept_rows("s", whole_id.get<std::uint64_t>());
  ASSERT_TRUE(whole_kept);
  want.resize(id_at);

  auto h = read_handed(st, "s", sql);
  ASSERT_TRUE(h.answer) << h.answer.error();
  ASSERT_GE(h.texts.size(), 4u);  // the head and parts of about a MiB
  EXPECT_EQ(h.texts[0], R"({"columns":["id","t","n","big"],"rows":[)");
  for (std::size_t i = 1; i < h.texts.size(); ++i) {
    EXPECT_EQ(h.texts[i].front(), '[');
    EXPECT_EQ(h.texts[i].back(), ']');
    // Rows are not split between parts, as the brackets checked above show, so a part may go
    // somewhat past kAnswerPart; the 4096 is room for that.
    EXPECT_LT(h.texts[i].size(), core::kAnswerPart + 4096);
  }
  std::string got = joined(h);
  const auto got_id_at = got.rfind(",\"resultId\":");
  const Json got_id = Json::parse(got.substr(got_id_at + 12, got.size() - got_id_at - 13));
  got.resize(got_id_at);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text. The ids were
  // cut from both sides, since the two reads are kept under their own ids.
  EXPECT_TRUE(got == want);
  ASSERT_TRUE(got_id.is_number());
  const auto kept = st.kept_rows("s", got_id.get<std::uint64_t>());
  ASSERT_TRUE(kept);
  EXPECT_TRUE(*kept == *whole_kept);

  // A short read is answered whole, as before.
  auto small = read_handed(st, "s", "SELECT 1 AS a");
  EXPECT_TRUE(small.texts.empty());
  ASSERT_TRUE(small.answer);
  EXPECT_EQ(core::json_value(std::move(*small.answer))["rows"].dump(), R"([{"a":1}])");
}

// A failure after rows went out is the answer, as the whole read's failure
// is: a server error part way, the result cap. A page that leaves the answer
// ends its read, and the session's connection serves the next statement.
TEST_F(Pg, FailuresAfterRowsWentOut) {
  // The divisor g - 200000 is zero at exactly g = 200000, so the server has 199,999 good rows to
  // send before it fails.
  const std::string late =
      "SELECT CASE WHEN g < 200000 THEN g ELSE 1 / (g - 200000) END AS v FROM generate_series(1, 300000) g";
  auto h = read_handed(st, "s", late);
  EXPECT_GE(h.texts.size(), 2u);
  ASSERT_FALSE(h.answer);
  // The same statement read whole must fail with the same words, so handing rows on does not alter
  // what the caller is told.
  EXPECT_EQ(h.answer.error(), query_error(late));
  EXPECT_EQ(h.answer.error(), "error returned from database: division by zero");

  db::Limits one;
  one.max_connections = 1;
  // 4 << 20 is 4 MiB, while the read below makes 20,000 rows of over 1000 characters, about 20 MB.
  // Parts therefore go out well before the cap ends the read.
  one.result_cap = 4 << 20;
  ASSERT_TRUE(dbtest::connect(st, "one", srv, one));
  const std::string wide = "SELECT g, repeat('x', 1000) AS pad FROM generate_series(1, 20000) g";
  auto capped = read_handed(st, "one", wide);
  EXPECT_GE(capped.texts.size(), 2u);
  ASSERT_FALSE(capped.answer);
  EXPECT_EQ(capped.answer.error(), db::kResultTooBig);
  EXPECT_EQ(capped.answer.error(), query_error(wide, "one"));
  // The session has a single connection, so this can only be answered if the failed read gave it
  // back in working order.
  EXPECT_EQ(query("SELECT 2 AS n", "one").rows.dump(), R"([{"n":2}])");

  // Left after the head: the read stops waiting and gives its connection up.
  // a join streams its rows (a single series is made whole before its first row)
  const std::string endless =
      "SELECT a, b, repeat('y', 500) AS pad FROM generate_series(1, 10000) a, generate_series(1, 10000) b";
  // One text is taken and then the answer is abandoned. The join has 100 million rows, so the read
  // cannot simply have run to its end.
  auto left = read_handed(st, "one", endless, 1, true);
  EXPECT_EQ(left.texts.size(), 1u);
  EXPECT_FALSE(left.answer);
  EXPECT_EQ(query("SELECT 3 AS n", "one").rows.dump(), R"([{"n":3}])");
}

// A read's statement is kept by its text on the connection and run again by
// name: its rows stay right when the table changes under it or the session
// lets its statements go, it runs once per read, and few are kept.
TEST_F(Pg, KeptReadsStayRight) {
  // Statements are kept per connection, so the repeated reads below only test the reuse if they
  // all reach the same one. The changes to the table go through "s" and come from outside it.
  ASSERT_TRUE(dbtest::connect(st, "one", srv, db::Limits{1}));
  script("CREATE TABLE t.k (a int); INSERT INTO t.k VALUES (1); CREATE SEQUENCE t.sq");
  const std::string read = "SELECT * FROM t.k";
  EXPECT_EQ(query(read, "one").rows.dump(), R"([{"a":1}])");
  EXPECT_EQ(query(read, "one").rows.dump(), R"([{"a":1}])");
  // changed by another connection: the kept statement's columns no longer hold
  script("ALTER TABLE t.k ALTER COLUMN a TYPE text");
  EXPECT_EQ(query(read, "one").rows.dump(), R"([{"a":"1"}])");
  script("ALTER TABLE t.k RENAME COLUMN a TO b");
  EXPECT_EQ(query(read, "one").rows.dump(), R"([{"b":"1"}])");
  script("ALTER TABLE t.k RENAME COLUMN b TO a; ALTER TABLE t.k ADD COLUMN d date; UPDATE t.k SET d = '2024-02-29'");
  EXPECT_EQ(query(read, "one").rows.dump(), R"([{"a":"1","d":"2024-02-29"}])");
  // Both commands drop the prepared statements on the server without the client's read path being
  // involved, so the next read meets a name that the server no longer knows.
  for (const char* gone : {"DEALLOCATE ALL", "DISCARD ALL"}) {
    script(gone, "one");
    EXPECT_EQ(query(read, "one").rows.dump(), R"([{"a":"1","d":"2024-02-29"}])") << gone;
  }
  // inside a transaction, and once per read whatever the path
  script("BEGIN", "one");
  // The sequence counts the executions: the i-th read must return i, and a statement run a second
  // time behind the scenes would skip a number. Inside the transaction this gives 1 and 2, and the
  // loop after the COMMIT goes on with 3 and 4.
  for (int i = 1; i <= 2; ++i)
    EXPECT_EQ(query("SELECT nextval('t.sq') AS v", "one").rows.dump(), "[{\"v\":" + std::to_string(i) + "}]");
  script("COMMIT", "one");
  for (int i = 3; i <= 4; ++i) {
    EXPECT_EQ(query("SELECT nextval('t.sq') AS v", "one").rows.dump(), "[{\"v\":" + std::to_string(i) + "}]");
    // currval gives the session's last nextval, so it must still be i. The interval beside it is a
    // type that the server renders, which puts this read on the other rendering path.
    EXPECT_EQ(query("SELECT currval('t.sq') AS v, now() - now() AS z", "one").rows.dump(),
              "[{\"v\":" + std::to_string(i) + ",\"z\":\"00:00:00\"}]");
  }
  // A hundred different texts, so keeping each one would leave at least a hundred statements. The
  // count asks the server itself what the connection still holds.
  for (int i = 0; i < 100; ++i) query("SELECT " + std::to_string(i) + " AS n", "one");
  EXPECT_LE(query("SELECT count(*) AS n FROM pg_prepared_statements", "one").rows[0]["n"].get<int>(), 33);
}

// Closing the session while its read waits for the page to take rows: the
// read ends as a cancelled statement does, and the close does not wait.
TEST_F(Pg, CloseWhileHandedRowsWait) {
  ASSERT_TRUE(dbtest::connect(st, "b", srv));
  core::AnswerParts out;
  std::mutex mu;
  std::condition_variable cv;
  std::size_t puts = 0;
  out.on_put([&] {
    std::lock_guard lk(mu);
    ++puts;
    cv.notify_all();
  });
  auto reading = std::async(std::launch::async, [&] {
    return run(db::db_query_answer(
        st, "b", "SELECT a, b, repeat('z', 500) FROM generate_series(1, 10000) a, generate_series(1, 10000) b", &out));
  });
  {
    std::unique_lock lk(mu);
    // Nothing takes the parts here, so the read stops once kPartsWaiting of them are queued.
    // Waiting for that number makes sure the close meets a read that waits for the page and not
    // one still busy with the server.
    cv.wait(lk, [&] { return puts == core::AnswerParts::kPartsWaiting; });
  }
  run(db::db_close(st, "b"));
  auto r = reading.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error returned from database: canceling statement due to user request");
}

// Three connections at most: a fourth statement waits for one of them.
TEST_F(Pg, PoolOfThree) {
  std::vector<std::future<core::Result<db::QueryResult>>> runs;
  runs.reserve(4);
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::async(std::launch::async, [&] {
      // The sleep makes the four statements overlap, and the backend's pid tells which connection
      // ran each. Three pids at most mean that one connection served twice.
      return run(dbtest::query(st, "s", "SELECT pg_backend_pid() AS pid, pg_sleep(0.3) AS s"));
    }));
  std::set<std::int64_t> pids;
  for (auto& f : runs) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error();
    pids.insert(r->rows[0]["pid"].get<std::int64_t>());
  }
  EXPECT_LE(pids.size(), 3u);

  db::Limits one;
  one.max_connections = 1;
  // The wait of 300 ms is far shorter than the two-second sleep, so the second statement gives up
  // while the only connection is still busy.
  one.acquire_timeout = 300ms;
  ASSERT_TRUE(dbtest::connect(st, "one", srv, one));
  auto sleeper = std::async(std::launch::async, [&] { return run(dbtest::query(st, "one", "SELECT pg_sleep(2)")); });
  // The pool is watched until it has no idle connection, which means the sleeper holds the only
  // one. Without this, the second statement could get there first and succeed.
  auto c = db::get_conn(st, "one");
  while (c->pool()->stats().idle != 0) std::this_thread::yield();
  auto waited = run(dbtest::query(st, "one", "SELECT 1"));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "pool timed out while waiting for an open connection");
  EXPECT_TRUE(sleeper.get());
}

// Closing a session cancels its running statement, closes the connection once it
// is back, and fails operations that still hold the old handle.
TEST_F(Pg, CloseWhileAStatementRuns) {
  ::setenv("PGAPPNAME", "quorin-close-test", 1);
  // libpq reads PGAPPNAME when it connects, so the variable is set around this call only. It marks
  // this session's connection in pg_stat_activity, apart from that of "s", which does the
  // watching.
  ASSERT_TRUE(dbtest::connect(st, "b", srv));
  ::unsetenv("PGAPPNAME");
  auto held = db::get_conn(st, "b");
  auto slow = std::async(std::launch::async, [&] { return run(dbtest::query(st, "b", "SELECT pg_sleep(60)")); });
  // The close must hit a statement that the server is already running, so the test polls until the
  // backend is reported as active.
  const std::string watch =
      "SELECT count(*) AS n FROM pg_stat_activity WHERE application_name = 'quorin-close-test' AND state = 'active'";
  while (query(watch).rows[0]["n"] != 1) std::this_thread::sleep_for(20ms);
  const auto t0 = std::chrono::steady_clock::now();
  run(db::db_close(st, "b"));
  // The statement sleeps for 60 seconds, so a close that merely waited for it would miss this
  // bound.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  auto r = slow.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error returned from database: canceling statement due to user request");
  const std::string left = "SELECT count(*) AS n FROM pg_stat_activity WHERE application_name = 'quorin-close-test'";
  // The server removes a backend from the view a moment after the client has gone, so the count is
  // polled for about 4 seconds (200 times 20 ms) before it is checked.
  for (int i = 0; i < 200 && query(left).rows[0]["n"] != 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(query(left).rows[0]["n"], 0);
  auto after = run(db::read_rows(*held, "SELECT 1", {}));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "attempted to acquire a connection on a closed pool");
  run(db::db_close(st, "b"));  // unknown now: still fine
}

// Too many connections (SQLSTATE 53300) is retried within the deadline.
TEST_F(Pg, RetriesWhileTheServerHasNoSlot) {
  // Needs a role that the server allows a single connection at a time: the first pool uses up that
  // slot, and the second is refused until it is free.
  auto limited = dbtest::env("QUORIN_TEST_PG_LIMITED_USER");
  if (!limited) GTEST_SKIP() << "QUORIN_TEST_PG_LIMITED_USER not set";
  db::ServerParams p{srv.host, std::to_string(srv.port), srv.database, *limited, srv.password};
  auto connector = [p](std::chrono::milliseconds budget) { return db::PgConnection::open(p, budget); };
  auto holder = db::Pool::create(connector, db::Limits{});
  auto slot = run(holder->acquire());
  ASSERT_TRUE(slot) << slot.error();

  db::Limits l;
  l.acquire_timeout = 20s;
  auto second = db::Pool::create(connector, l);
  // The second pool starts while the slot is taken. At least three connect attempts must be
  // counted before the slot is freed, which proves that a refusal is followed by another try.
  auto waiting = std::async(std::launch::async, [&] { return run(second->acquire()); });
  while (second->stats().connect_attempts < 3) std::this_thread::sleep_for(5ms);
  // Assigning an empty lease gives the connection back to its pool, but the pool would keep it
  // open. Only closing the pool ends it on the server, and then the waiting acquire can get the
  // slot within its 20 seconds.
  slot = core::Result<db::Lease>(db::Lease());
  run(holder->close());
  auto got = waiting.get();
  EXPECT_TRUE(got) << got.error();
}

}  // namespace
