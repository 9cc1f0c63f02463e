// The db_ commands end to end through quorin-cmd: argument reading, the texts
// answered before any server is asked, and a whole session on each dialect.
#include <gtest/gtest.h>

#include <fstream>

#include "db_support.h"
#include "support/runner_client.h"

namespace {

using testing_support::OJson;
using testing_support::RunnerClient;
using testing_support::TempDir;

// The base is taken by value, so the shared arguments stay as they are for the next case. A key
// present in both takes its value from the second object.
OJson plus(OJson base, const OJson& more) {
  base.update(more);
  return base;
}

TEST(DbCommands, RefusedBeforeAnyServerIsAsked) {
  TempDir home;
  RunnerClient rc(home.path());
  // The port is left out on purpose: each db_connect case adds its own, as most of them are about
  // how the port is read.
  const OJson base = {{"sessionId", "x"}, {"host", "127.0.0.1"}, {"database", "d"}, {"username", "u"}};
  // The rows also fix the order of the checks. Session "x" does not exist, yet an empty values
  // object answers "Değer yok" and not the missing session, so the arguments are looked at first.
  // A column named " " passes the argument reading and fails only at the session.
  struct Case {
    std::string cmd;
    OJson args;
    std::string error;  // a prefix of the answer
  } cases[] = {
      {"db_connect", plus(base, {{"port", 65536}}), "invalid args `port` for command `db_connect`: "},
      {"db_connect", plus(base, {{"port", -1}}), "invalid args `port` for command `db_connect`: "},
      {"db_connect", plus(base, {{"port", 5432.5}}), "invalid args `port` for command `db_connect`: "},
      {"db_connect", plus(base, {{"port", "5432"}}), "invalid args `port` for command `db_connect`: "},
      {"db_connect", plus(base, {{"port", 1}, {"dbType", "mssql"}}), "SQL Server henüz desteklenmiyor (yakında)"},
      {"db_connect", plus(base, {{"port", 1}, {"dbType", "sqlserver"}}), "SQL Server henüz desteklenmiyor (yakında)"},
      {"db_query", {{"sessionId", "x"}, {"sql", "select 1"}}, "Veritabanı oturumu bulunamadı"},
      {"db_table_rows",
       {{"sessionId", "x"}, {"schema", "s"}, {"table", "t"}, {"limit", 1.5}, {"offset", 0}},
       "invalid args `limit` for command `db_table_rows`: "},
      {"db_table_rows",
       {{"sessionId", "x"}, {"schema", "s"}, {"table", "t"}, {"limit", "100"}, {"offset", 0}},
       "invalid args `limit` for command `db_table_rows`: "},
      {"db_insert", {{"sessionId", "x"}, {"schema", "s"}, {"table", "t"}, {"values", OJson::object()}}, "Değer yok"},
      {"db_insert",
       {{"sessionId", "x"}, {"schema", "s"}, {"table", "t"}, {"values", OJson::array()}},
       "invalid args `values` for command `db_insert`: "},
      {"db_update",
       {{"sessionId", "x"}, {"schema", "s"}, {"table", "t"}, {"pk", OJson::object()}, {"values", OJson::object()}},
       "Birincil anahtar yok (güncelleme güvenli değil)"},
      {"db_delete",
       {{"sessionId", "x"}, {"schema", "s"}, {"table", "t"}, {"pk", OJson::object()}},
       "Birincil anahtar yok (silme güvenli değil)"},
      {"db_create_table",
       {{"sessionId", "x"}, {"schema", "s"}, {"table", "t"}, {"columns", OJson::array()}},
       "En az bir kolon gerekli"},
      {"db_create_table",
       {{"sessionId", "x"}, {"schema", "s"}, {"table", "t"}, {"columns", OJson::parse(R"([["a","int",true,null]])")}},
       "invalid args `columns` for command `db_create_table`: element 0: invalid length 4, expected struct ColumnDef "
       "with 5 elements"},
      {"db_create_table",
       {{"sessionId", "x"},
        {"schema", "s"},
        {"table", "t"},
        {"columns", OJson::parse(R"([{"nullable":true,"isPk":true}])")}},
       "invalid args `columns` for command `db_create_table`: element 0: missing field `name`"},
      {"db_create_table",
       {{"sessionId", "x"},
        {"schema", "s"},
        {"table", "t"},
        {"columns", OJson::parse(R"([[" ","int",true,null,false]])")}},
       "Veritabanı oturumu bulunamadı"},
      {"db_drop_schema",
       {{"sessionId", "x"}, {"name", "s"}, {"cascade", "yes"}},
       "invalid args `cascade` for command `db_drop_schema`: "},
      {"db_result_csv",
       {{"columns", OJson::array({"a"})}, {"rows", "[]"}},
       "db_result_csv takes its columns and rows as a raw body"},
  };
  for (const auto& c : cases) {
    auto a = rc.call(c.cmd, c.args);
    ASSERT_FALSE(a.ok) << c.cmd << " " << c.args.dump();
    // rfind with position 0 can match at the start only, which makes this a prefix test. The ends
    // of the longer messages are left open.
    EXPECT_EQ(a.error.rfind(c.error, 0), 0u) << c.cmd << " " << c.args.dump() << " -> " << a.error;
  }
  // a result's CSV: the columns' line, then the rows as JSON.stringify writes them
  for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
           {"[\"a\"]\n[{\"a\": 1}]", "encountered unexpected or invalid data: a row is not readable"},
           {"[{\"a\":1}]", "a result's CSV takes the JSON of its columns, a line feed and the JSON of its rows"},
           {"[\"a\",1]\n[]", "a result's CSV takes the JSON of its columns, a line feed and the JSON of its rows"},
       }) {
    // The body is sent as it stands, so its exact bytes matter: the first case is valid JSON but
    // has a space after the colon, which JSON.stringify does not write, and its row is refused.
    auto a = rc.wait(rc.send_raw("db_result_csv", body, {}));
    ASSERT_FALSE(a.ok) << body;
    EXPECT_EQ(a.error, error) << body;
  }
  // Closing a session that was never opened succeeds with null, so a caller may close without
  // knowing whether the connect went through.
  auto closed = rc.call("db_close", {{"sessionId", "never"}});
  ASSERT_TRUE(closed.ok);
  EXPECT_TRUE(closed.result.is_null());
  EXPECT_EQ(rc.finish(), 0);
}

// PostgreSQL takes from the environment only the TLS, application-name and
// server-option variables: an absent password is the empty one even beside a
// right PGPASSWORD, and neither a service nor the session settings leak in.
TEST(DbCommands, PostgresTakesOnlyItsOwnVariablesFromTheEnvironment) {
  DB_REQUIRE_SERVER(s, "PG");
  TempDir home;
  // The right password is offered both in PGPASSWORD and in the password file. If either were
  // used, the connects without a password would succeed and the test would fail.
  RunnerClient rc(home.path(), {{"PGPASSWORD", s.password},
                                {"PGPASSFILE", (home.path() / "pgpass").string()},
                                {"PGSERVICE", "nowhere"},
                                {"PGTZ", "Asia/Tokyo"},
                                {"PGDATESTYLE", "German"},
                                {"PGDATABASE", "postgres"},
                                {"PGAPPNAME", "quorin-env-test"}});
  {
    std::ofstream pass(home.path() / "pgpass");
    pass << "*:*:*:*:" << s.password << "\n";
  }
  // libpq ignores a password file that others may read, so the narrow permissions are needed for
  // the file to count as usable at all.
  std::filesystem::permissions(home.path() / "pgpass",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  OJson args = {{"sessionId", "e"}, {"dbType", "postgresql"}, {"host", s.host},
                {"port", s.port},   {"database", s.database}, {"username", s.user}};
  // The server's own refusal, not a client-side error about a missing password, which shows that
  // an empty password was really sent.
  const std::string refused =
      "Bağlantı hatası: error returned from database: password authentication failed for user \"" + s.user + "\"";
  // The password absent, null and empty.
  for (int k = 0; k < 3; ++k) {
    // A fresh copy each time, so one round's password member does not carry into the next.
    OJson a = args;
    if (k == 1) a["password"] = nullptr;
    if (k == 2) a["password"] = "";
    auto r = rc.call("db_connect", a);
    EXPECT_FALSE(r.ok) << a.dump();
    EXPECT_EQ(r.error, refused) << a.dump();
  }
  args["password"] = s.password;
  auto r = rc.call("db_connect", args);
  ASSERT_TRUE(r.ok) << r.error;
  auto q = rc.call("db_query", {{"sessionId", "e"},
                                {"sql",
                                 "SELECT current_setting('TimeZone') AS z, current_setting('DateStyle') AS d, "
                                 "current_setting('application_name') AS a, current_database() AS db"}});
  ASSERT_TRUE(q.ok) << q.error;
  // The environment asked for Asia/Tokyo, the German date style and the database "postgres", and
  // none of them shows here. Only the application name comes through. Comparing the dumped text
  // also checks the order of the columns.
  EXPECT_EQ(q.result["rows"].dump(),
            OJson::array({{{"z", "UTC"}, {"d", "ISO, MDY"}, {"a", "quorin-env-test"}, {"db", s.database}}}).dump());
  EXPECT_EQ(rc.finish(), 0);
}

// One session per dialect, the way the database page drives it.
void whole_session(const dbtest::Server& s, const std::string& schema_kind) {
  TempDir home;
  RunnerClient rc(home.path());
  // Uses EXPECT, so a failed step is reported with its arguments and the session goes on. The
  // later steps build on the earlier ones, so the first failure reported is the one to look at.
  auto ok = [&](const std::string& cmd, const OJson& args) {
    auto a = rc.call(cmd, args);
    EXPECT_TRUE(a.ok) << cmd << " " << args.dump() << ": " << a.error;
    return a.result;
  };
  const std::string id = "3f6c1d1e-0000-4000-8000-000000000001";
  EXPECT_TRUE(ok("db_connect", {{"sessionId", id},
                                {"dbType", s.type},
                                {"host", s.host},
                                {"port", s.port},
                                {"database", s.database},
                                {"username", s.user},
                                {"password", s.password}})
                  .is_null());
  const std::string sch = "quorin_cmd";
  // Clears what an interrupted run may have left, since the create that follows needs the name to
  // be free. CASCADE is added for PostgreSQL only, where a schema that still holds tables is not
  // dropped without it.
  ok("db_run_script",
     {{"sessionId", id},
      {"sql", "DROP " + schema_kind + " IF EXISTS quorin_cmd" + (s.type == "mysql" ? "" : " CASCADE")}});
  EXPECT_TRUE(
      ok(schema_kind == "SCHEMA" ? "db_create_schema" : "db_create_database", {{"sessionId", id}, {"name", sch}})
          .is_null());
  // The first column is given as an object and the second as an array in field order, so both
  // forms of the record are read by the command. The default 'x' carries its own quotes because it
  // is SQL text.
  ok("db_create_table", {{"sessionId", id},
                         {"schema", sch},
                         {"table", "items"},
                         {"columns", OJson::parse(R"j([{"name":"id","dataType":"int","nullable":false,"isPk":true},
                                                      ["title","varchar(40)",true,"'x'",false]])j")}});
  auto schemas = ok("db_schemas", {{"sessionId", id}});
  EXPECT_NE(std::find(schemas.begin(), schemas.end(), sch), schemas.end()) << schemas.dump();
  auto cols = ok("db_columns", {{"sessionId", id}, {"schema", sch}, {"table", "items"}});
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0]["is_pk"], true);
  EXPECT_EQ(cols[1]["nullable"], true);
  // The id is given as text for an int column and the title holds a quote, so both the conversion
  // and the quoting are tested. The answer is the number of rows inserted.
  EXPECT_EQ(ok("db_insert",
               {{"sessionId", id}, {"schema", sch}, {"table", "items"}, {"values", {{"id", "1"}, {"title", "it's"}}}}),
            1);
  // The title is left out, so the column's default fills it.
  EXPECT_EQ(ok("db_insert", {{"sessionId", id}, {"schema", sch}, {"table", "items"}, {"values", {{"id", "2"}}}}), 1);
  auto page =
      ok("db_table_rows", {{"sessionId", id}, {"schema", sch}, {"table", "items"}, {"limit", 100}, {"offset", 0}});
  EXPECT_EQ(page["total"], 2);
  EXPECT_TRUE(page["affected"].is_null());
  EXPECT_EQ(page["columns"], OJson::parse(R"(["id","title"])"));
  // The key is the number 2, though the row was inserted with the text "2": both have to name the
  // same row. The null value must be stored as SQL NULL, which the query below shows.
  EXPECT_EQ(ok("db_update", {{"sessionId", id},
                             {"schema", sch},
                             {"table", "items"},
                             {"pk", {{"id", 2}}},
                             {"values", {{"title", nullptr}}}}),
            1);
  // Leaves one row, id 2 with a null title, and the exact texts below depend on that.
  EXPECT_EQ(ok("db_delete", {{"sessionId", id}, {"schema", sch}, {"table", "items"}, {"pk", {{"id", 1}}}}), 1);
  // The spaces and the trailing semicolon are there to be tolerated, as a user may type them.
  auto q = ok("db_query", {{"sessionId", id}, {"sql", " SELECT id, title FROM " + sch + ".items ; "}});
  // The id is not known beforehand, so it is taken from the answer and put into the expected text.
  // Everything else, the order of the keys included, is compared literally.
  const OJson result_id = q["resultId"];
  ASSERT_TRUE(result_id.is_number_unsigned()) << q.dump();
  EXPECT_EQ(q.dump(), R"({"columns":["id","title"],"rows":[{"id":2,"title":null}],"affected":null,"total":null,)"
                      R"("resultId":)" +
                          result_id.dump() + "}");
  // The body is the columns' JSON, a line feed and the rows' JSON. The null title becomes an empty
  // cell, so the row reads "2," with nothing after the comma.
  auto csv = rc.wait(rc.send_raw("db_result_csv", q["columns"].dump() + "\n" + q["rows"].dump(), {}));
  ASSERT_TRUE(csv.ok) << csv.error;
  EXPECT_EQ(csv.result, "id,title\n2,");
  // The same from the rows the session kept, the body holding the columns only.
  const std::map<std::string, std::string> named{{"sessionid", id}, {"resultid", result_id.dump()}};
  auto kept = rc.wait(rc.send_raw("db_result_csv", q["columns"].dump() + "\n", named));
  ASSERT_TRUE(kept.ok) << kept.error;
  EXPECT_EQ(kept.result, "id,title\n2,");
  // A write has no rows to keep, so its resultId is null. It affects one row because only id 2 is
  // left.
  auto w = ok("db_query", {{"sessionId", id}, {"sql", "UPDATE " + sch + ".items SET title = 'y'"}});
  EXPECT_EQ(w.dump(), R"({"columns":[],"rows":[],"affected":1,"total":null,"resultId":null})");
  // A later read replaces the kept rows: the old id is let go, its rows then come in the body.
  ok("db_query", {{"sessionId", id}, {"sql", "SELECT 1 AS one"}});
  auto let_go = rc.wait(rc.send_raw("db_result_csv", q["columns"].dump() + "\n", named));
  // The code is checked and not the text, so a caller can tell rows that are gone from other
  // failures and send them itself.
  EXPECT_EQ(let_go.raw["code"], "not_found") << let_go.error;
  // The same outdated id again, this time with the rows in the body: the rows sent are enough, and
  // the id no longer stands in the way.
  auto sent = rc.wait(rc.send_raw("db_result_csv", q["columns"].dump() + "\n" + q["rows"].dump(), named));
  ASSERT_TRUE(sent.ok) << sent.error;
  EXPECT_EQ(sent.result, "id,title\n2,");
  // The answer is the sum over the script's statements, 1 + 1. The ids 7 and 8 do not collide with
  // the remaining row 2.
  EXPECT_EQ(ok("db_run_script", {{"sessionId", id},
                                 {"sql", "INSERT INTO " + sch + ".items (id) VALUES (7); INSERT INTO " + sch +
                                             ".items (id) VALUES (8)"}}),
            2);
  EXPECT_TRUE(ok("db_drop_table", {{"sessionId", id}, {"schema", sch}, {"table", "items"}}).is_null());
  // db_drop_schema serves both dialects here, although the creation above went through a different
  // command for each.
  EXPECT_TRUE(ok("db_drop_schema", {{"sessionId", id}, {"name", sch}, {"cascade", true}}).is_null());
  EXPECT_TRUE(ok("db_close", {{"sessionId", id}}).is_null());
  // After the close the id is unknown again, and the answer is the one given for a session that
  // never existed.
  auto gone = rc.call("db_schemas", {{"sessionId", id}});
  EXPECT_EQ(gone.error, "Veritabanı oturumu bulunamadı");
  EXPECT_EQ(rc.finish(), 0);
}

TEST(DbCommands, WholeSessionOnPostgres) {
  DB_REQUIRE_SERVER(s, "PG");
  // The kind decides both the word in the clearing DROP and the command that creates the schema.
  whole_session(s, "SCHEMA");
}

TEST(DbCommands, WholeSessionOnMariaDb) {
  DB_REQUIRE_SERVER(s, "MYSQL");
  // On MariaDB a schema is a database, so the same steps run with db_create_database and a DROP
  // DATABASE.
  whole_session(s, "DATABASE");
}

}  // namespace
