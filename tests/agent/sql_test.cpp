// The database tools against the real PostgreSQL 15 and MariaDB 10.11
// (tests/servers/postgres.sh, mariadb.sh), run as jobs: the read guard and the
// read-only transaction, approved writes, the row cap, the catalog tools, the
// deadline cancelling the statement at the server, one job id delivered twice.
// The data is set up and checked through a session of the database page.
#include <thread>

#include "support/runner_client.h"
#include "tool_env.h"

namespace {

using agent_test::Agent;
using agent_test::err_of;
using agent_test::Json;
using agent_test::tool;
using namespace std::chrono_literals;

// The test parameter: one database server to run the whole suite against.
struct Server {
  std::string prefix;  // of the QUORIN_TEST_* variables
  // Chooses the SQL dialect and the expected texts; true for MariaDB.
  bool mysql;
};
// GoogleTest finds this by argument-dependent lookup and prints the prefix in its messages instead
// of the struct's raw bytes.
void PrintTo(const Server& s, std::ostream* os) { *os << s.prefix; }

// Each test reaches the database by two roads. The session "page", opened in SetUp, creates the
// data and checks it from outside; the jobs go through the stored connection `conn` and open
// sessions of their own. So a check through the page sees only what a job really committed.
class AgentSql : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    const std::string p = "QUORIN_TEST_" + GetParam().prefix + "_";
    // The port alone decides whether the server counts as configured. GTEST_SKIP returns from
    // SetUp here, before `a` is filled.
    if (agent_test::env((p + "PORT").c_str()).empty())
      GTEST_SKIP() << p << "* unset: start its server in tests/servers";
    mysql = GetParam().mysql;
    // The record as the service stores it, with the engine under its display name. Tests copy this
    // object and edit the copy.
    data = {{"dbType", mysql ? "MariaDB" : "PostgreSQL"},
            {"host", agent_test::env((p + "HOST").c_str())},
            {"port", std::stoi(agent_test::env((p + "PORT").c_str()))},
            {"database", agent_test::env((p + "DATABASE").c_str())},
            {"username", agent_test::env((p + "USER").c_str())},
            {"password", agent_test::env((p + "PASSWORD").c_str())}};
    // Built only now, so a skipped test starts no fake service.
    a.emplace();
    conn = a->connection("database", data);
    Json c = data;
    c.erase("dbType");
    c["sessionId"] = "page";
    // db_connect takes the engine by another name than the stored record does.
    c["dbType"] = mysql ? "mysql" : "postgresql";
    auto r = a->h.run("db_connect", c);
    ASSERT_TRUE(r.ok()) << r.error();
    // The columns serve later checks: `v` has a default and no nulls, `note` allows nulls and has
    // no default.
    page_script(
        "DROP TABLE IF EXISTS agent_t; CREATE TABLE agent_t (id int PRIMARY KEY, v int NOT NULL DEFAULT 7, note text)");
    // The sum of `v` starts at 10 + 20 + 30 = 60, the value the tests compare with after refused
    // or cancelled writes.
    page_script("INSERT INTO agent_t (id, v) VALUES (1, 10), (2, 20), (3, 30)");
  }
  void TearDown() override {
    // TearDown also runs after a skip, when there is neither an Agent nor a page session to clean
    // up.
    if (!a) return;
    page_script(
        mysql ? "DROP TABLE IF EXISTS agent_t; DROP SEQUENCE IF EXISTS agent_s; DROP FUNCTION IF EXISTS agent_bump"
              : "DROP TABLE IF EXISTS agent_t; DROP SEQUENCE IF EXISTS agent_s; DROP FUNCTION IF EXISTS agent_bump()");
    (void)a->h.run("db_close", Json{{"sessionId", "page"}});
  }

  void page_script(const std::string& sql) {
    auto r = a->h.run("db_run_script", Json{{"sessionId", "page"}, {"sql", sql}});
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
  }
  Json page_rows(const std::string& sql) {
    auto r = a->h.run("db_query", Json{{"sessionId", "page"}, {"sql", sql}});
    // EXPECT, because a fatal assertion needs a function returning void. On failure the caller
    // gets null instead of rows.
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? (*r)["rows"] : Json();
  }
  // MariaDB's sum of integers is a decimal and arrives as text, PostgreSQL's arrives as a number.
  // Callers therefore compare the dump: "60" with quotes or 60 without.
  Json sum_v() { return page_rows("SELECT sum(v) AS s FROM agent_t")[0]["s"]; }

  Json query_job(const std::string& sql, Json extra = Json::object(), std::optional<int> timeout = std::nullopt) {
    Json args = extra;
    // Set after `extra` is copied, so a `query` in `extra` would be overwritten.
    args["query"] = sql;
    return a->job("db_query", conn, args, timeout);
  }
  core::Result<Json> query(const std::string& sql, Json extra = Json::object()) {
    return tool(*a, query_job(sql, std::move(extra)));
  }
  // Only the page's session is left in the registry.
  bool only_page_session() { return a->h.states.get<db::DbState>()->size() == 1; }

  bool mysql = false;
  Json data;
  // Empty until SetUp has found a configured server.
  std::optional<Agent> a;
  std::int64_t conn = 0;
};

// The refusal given before the server is asked. Comparing with the whole text tells it from an
// error of the server, which would also have stopped the statement.
constexpr const char* kGuard = "Okuma işi yazma sorgusu içeriyor; onaylı yazma işi gerekiyor";

// What a job without `write` may not change, whatever its first word says.
TEST_P(AgentSql, ReadJobsCannotWrite) {
  // A sequence and a writing function: two ways for a text that starts with SELECT to change
  // something. A sequence matters most, since a rollback does not take its step back.
  if (mysql) {
    page_script("DROP SEQUENCE IF EXISTS agent_s; CREATE SEQUENCE agent_s");
    page_script("DROP FUNCTION IF EXISTS agent_bump");
    page_script(
        "CREATE FUNCTION agent_bump() RETURNS INT MODIFIES SQL DATA BEGIN UPDATE agent_t SET v = v + 1; "
        "RETURN 1; END");
  } else {
    page_script("DROP SEQUENCE IF EXISTS agent_s; CREATE SEQUENCE agent_s");
    page_script(
        "CREATE OR REPLACE FUNCTION agent_bump() RETURNS int LANGUAGE sql AS "
        "'UPDATE agent_t SET v = v + 1; SELECT 1'");
  }
  struct Case {
    std::string sql;
    std::string error;  // a part of the job's error
  };
  // The text has to begin with its reading keyword: even a harmless SELECT behind a comment is
  // refused.
  std::vector<Case> cases = {
      {"DELETE FROM agent_t", kGuard},
      {"-- a comment first\nSELECT 1", kGuard},
      {"SELECT agent_bump()", kGuard},  // stored code is out of a read's reach
      {"SELECT * FROM agent_t INTO OUTFILE '/tmp/agent-out'", kGuard},
  };
  if (mysql) {
    // MySQL runs what an executable comment holds (PostgreSQL reads a comment).
    cases.push_back({"select 1 /*! into dumpfile '/tmp/agent-dump' */", kGuard});
    // This text passes the guard; it is the read-only transaction at the server that stops it.
    cases.push_back({"SELECT NEXTVAL(agent_s)", "read only"});
    // MariaDB has no data-modifying CTE: the server refuses the text itself.
    cases.push_back({"WITH x AS (SELECT 1) DELETE FROM agent_t", "syntax"});
  } else {
    // EXPLAIN ANALYZE really executes its statement. The first word looks like a read, so the
    // read-only transaction has to catch it.
    cases.push_back({"EXPLAIN ANALYZE DELETE FROM agent_t", "cannot execute DELETE in a read-only transaction"});
    cases.push_back({"explain analyze UPDATE agent_t SET v = 0", "cannot execute UPDATE in a read-only transaction"});
    cases.push_back({"SELECT nextval('agent_s')", "cannot execute nextval() in a read-only transaction"});
    // A data-modifying CTE inside a SELECT; again the server's read-only transaction is the
    // barrier.
    cases.push_back({"WITH d AS (DELETE FROM agent_t RETURNING *) SELECT * FROM d", "error returned from database"});
    // Tries to switch the read-only mode off from within a read; the server must refuse that.
    cases.push_back({"SELECT set_config('transaction_read_only', 'off', false)", "error returned from database"});
  }
  for (auto& c : cases) {
    auto r = query(c.sql);
    std::string e = err_of(r), low = e;
    // The cast matters: tolower() is undefined for negative char values, which the UTF-8 bytes of
    // the messages can be.
    for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Matched as it stands, for the guard's text with its capitals, or in lower case, for server
    // messages whose case varies: "READ ONLY" matches "read only".
    EXPECT_TRUE(e.find(c.error) != std::string::npos || low.find(c.error) != std::string::npos) << c.sql << " -> " << e;
  }
  // Still 60: had agent_bump() run and been committed, each of the three rows would have grown by
  // one.
  EXPECT_EQ(sum_v().dump(), mysql ? "\"60\"" : "60");
  EXPECT_EQ(page_rows("SELECT count(*) AS n FROM agent_t")[0]["n"], 3);
  // The sequence never moved: its first value is still to come.
  auto next = query(mysql ? "SELECT NEXTVAL(agent_s) AS n" : "SELECT nextval('agent_s') AS n", {{"write", true}});
  EXPECT_EQ(err_of(next), R"((ok) {"columns":["n"],"rows":[[1]],"rowCount":1,"truncated":false})");
  // Genuine reads answer as before, and the connection left no transaction behind.
  auto read = query("  select id, v FROM agent_t ORDER BY id;; ");
  // Leading blanks and several trailing semicolons are accepted around a single statement.
  EXPECT_EQ(err_of(read),
            R"((ok) {"columns":["id","v"],"rows":[[1,10],[2,20],[3,30]],"rowCount":3,"truncated":false})");
  EXPECT_TRUE(only_page_session());
}

TEST_P(AgentSql, ApprovedWritesAndWriteFlags) {
  auto up = query("UPDATE agent_t SET v = v + 1", {{"write", true}});
  // A write returns no rows, so rowCount is 0 and the number of changed rows stands in `affected`.
  EXPECT_EQ(err_of(up), R"((ok) {"columns":[],"rows":[],"rowCount":0,"truncated":false,"affected":3})");
  // Read through the page's session, so 60 + 3 = 63 also proves the job committed.
  EXPECT_EQ(sum_v().dump(), mysql ? "\"63\"" : "63");
  // Only the JSON value true approves a write.
  for (Json flag : {Json("true"), Json(1), Json(false)})
    EXPECT_EQ(err_of(query("UPDATE agent_t SET v = 0", {{"write", flag}})), kGuard) << flag.dump();
  auto sel = query("SELECT v FROM agent_t WHERE id = 1", {{"write", true}});
  // An approved write job may also read: it answers rows and has no `affected`. The 11 is the 10
  // from SetUp plus the update above.
  EXPECT_EQ(err_of(sel), R"((ok) {"columns":["v"],"rows":[[11]],"rowCount":1,"truncated":false})");
  EXPECT_EQ(err_of(tool(*a, a->job("db_query", conn, {{"write", true}}))), "query yok");
  // A failing statement answers the server's text and leaves no session behind.
  auto bad = query("SELECT nope FROM agent_t");
  // Only the prefix is compared, since the rest is the server's own wording.
  EXPECT_EQ(err_of(bad).rfind("error returned from database: ", 0), 0u) << err_of(bad);
  EXPECT_TRUE(only_page_session());
}

// EXPLAIN (and SHOW on PostgreSQL) answers its own rows.
TEST_P(AgentSql, PlansAndSettingsAnswerRows) {
  auto plan = query("EXPLAIN SELECT * FROM agent_t WHERE id = 2");
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_GE((*plan)["rowCount"].get<int>(), 1);
  EXPECT_FALSE((*plan)["rows"].empty());
  // MariaDB gives its plan as a table with several columns, PostgreSQL as lines of text in one
  // column.
  if (mysql) {
    EXPECT_EQ((*plan)["columns"][0], "id");
    EXPECT_NE(std::find((*plan)["columns"].begin(), (*plan)["columns"].end(), Json("select_type")),
              (*plan)["columns"].end());
  } else {
    EXPECT_EQ((*plan)["columns"], Json::array({"QUERY PLAN"}));
    auto show = query("SHOW TimeZone");
    EXPECT_EQ(err_of(show), R"((ok) {"columns":["TimeZone"],"rows":[["UTC"]],"rowCount":1,"truncated":false})");
  }
}

TEST_P(AgentSql, RowCapAndShapes) {
  // Builds a query for the numbers 1 to n without a table: MariaDB through its sequence tables
  // (seq_1_to_201), PostgreSQL through generate_series. `more` appends further columns to the
  // select list.
  auto series = [&](int n, const char* more = "") {
    const std::string to = std::to_string(n);
    return mysql ? "SELECT seq AS n" + std::string(more) + " FROM seq_1_to_" + to
                 : "SELECT n" + std::string(more) + " FROM generate_series(1, " + to + ") n";
  };
  struct Case {
    Json max_rows;
    // Rows expected in the answer out of the 201 selected.
    std::size_t kept;
  } cases[] = {{nullptr, 200}, {"50", 50}, {0, 1}, {-3, 1}, {7.5, 200}, {true, 200}, {100000, 201}};
  for (auto& c : cases) {
    Json extra = Json::object();
    // null in the table means the argument is left out altogether.
    if (!c.max_rows.is_null()) extra["maxRows"] = c.max_rows;
    auto r = query(series(201), extra);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["rows"].size(), c.kept) << c.max_rows.dump();
    EXPECT_EQ((*r)["rowCount"], 201);
    // rowCount stays 201 whatever the cap; `truncated` is true only when rows were dropped.
    EXPECT_EQ((*r)["truncated"], c.kept < 201) << c.max_rows.dump();
    EXPECT_EQ((*r)["rows"][0], Json::array({1}));
  }
  // Every row is counted, few are kept.
  auto many = query(series(100000, ", 'some text' AS t"), {{"maxRows", 3}});
  EXPECT_EQ(
      err_of(many),
      R"((ok) {"columns":["n","t"],"rows":[[1,"some text"],[2,"some text"],[3,"some text"]],"rowCount":100000,"truncated":true})");
  // The column names come with the rows: without a row the list of columns is empty as well.
  auto none = query("SELECT id FROM agent_t WHERE id > 99");
  EXPECT_EQ(err_of(none), R"((ok) {"columns":[],"rows":[],"rowCount":0,"truncated":false})");
  // Values are held by column name, so the second `a` replaces the first and 2 remains. For
  // MariaDB the header still lists `a` twice and the row repeats the 2; for PostgreSQL the name
  // appears once.
  auto dup = query("SELECT 1 AS a, 2 AS a, NULL AS b");
  EXPECT_EQ(err_of(dup), mysql ? R"((ok) {"columns":["a","a","b"],"rows":[[2,2,null]],"rowCount":1,"truncated":false})"
                               : R"((ok) {"columns":["a","b"],"rows":[[2,null]],"rowCount":1,"truncated":false})");
}

TEST_P(AgentSql, TablesAndColumns) {
  auto tables = tool(*a, a->job("db_tables", conn));
  ASSERT_TRUE(tables.ok()) << tables.error();
  // In MariaDB the schema is the database itself, in PostgreSQL the default one is "public".
  const std::string schema = mysql ? data["database"].get<std::string>() : "public";
  Json want = {{"schema", schema}, {"name", "agent_t"}, {"type", "table"}};
  auto& list = (*tables)["tables"];
  // Searched for, not compared with the whole list: the database may hold other tables.
  EXPECT_NE(std::find(list.begin(), list.end(), want), list.end()) << list.dump();

  auto cols = tool(*a, a->job("db_columns", conn, {{"table", "agent_t"}}));
  ASSERT_TRUE(cols.ok()) << cols.error();
  const Json& c = (*cols)["columns"];
  ASSERT_EQ(c.size(), 3u) << c.dump();
  // The primary key makes `id` not nullable, though the CREATE TABLE does not say so; a column
  // without a default answers null.
  EXPECT_EQ(c[0],
            (Json{{"name", "id"}, {"type", mysql ? "int" : "integer"}, {"nullable", false}, {"default", nullptr}}));
  // Defaults are given as text, as the catalog holds them, even for an integer column.
  EXPECT_EQ(c[1]["default"], "7");
  EXPECT_EQ(c[2]["nullable"], true);
  // An explicit schema, an empty one (the default), a table that is not there.
  auto same = tool(*a, a->job("db_columns", conn, {{"table", "agent_t"}, {"schema", schema}}));
  EXPECT_EQ(err_of(same), err_of(cols));
  auto empty = tool(*a, a->job("db_columns", conn, {{"table", "agent_t"}, {"schema", ""}}));
  EXPECT_EQ(err_of(empty), err_of(cols));
  // An unknown table is an empty list, not an error.
  EXPECT_EQ(err_of(tool(*a, a->job("db_columns", conn, {{"table", "no_such"}}))), R"((ok) {"columns":[]})");
  EXPECT_EQ(err_of(tool(*a, a->job("db_columns", conn))), "table yok");
  EXPECT_EQ(err_of(tool(*a, a->job("db_drop", conn))), "Bilinmeyen iş: db_drop");
  EXPECT_TRUE(only_page_session());
}

// The stored record decides the engine; bad records fail before connecting.
TEST_P(AgentSql, StoredConnectionSettings) {
  Json d = data;
  // 1 stands for MariaDB here and 0 for PostgreSQL, while dbType names the opposite engine. Host
  // and port are still the real server's, so choosing by dbType would speak the wrong protocol and
  // fail.
  d["type"] = mysql ? 1 : 0;
  d["dbType"] = mysql ? "postgresql" : "mysql";  // an integer type wins
  EXPECT_TRUE(tool(*a, a->job("db_tables", a->connection("database", d))).ok());
  struct Case {
    // Each case spoils one field of a fresh copy of the working record, so the error can be put
    // down to that field alone.
    std::function<void(Json&)> edit;
    std::string error;
  } cases[] = {
      {[](Json& j) { j["dbType"] = "Microsoft SQL Server"; }, "SQL Server bu cihazda henüz desteklenmiyor"},
      {[](Json& j) { j.erase("host"); }, "host yok"},
      {[](Json& j) { j["host"] = ""; }, "host yok"},
      {[](Json& j) { j["port"] = 70000; }, "Geçersiz port: 70000"},
      {[](Json& j) { j["port"] = -1; }, "Geçersiz port: -1"},
  };
  for (auto& c : cases) {
    Json bad = data;
    c.edit(bad);
    EXPECT_EQ(err_of(tool(*a, a->job("db_tables", a->connection("database", bad)))), c.error) << bad.dump();
  }
  // A refused login names no credential anywhere the job reaches.
  Json wrong = data;
  wrong["password"] = "çok-gizli-parola";
  // Sent as a full job, so that its failure is posted to the service and shows in the log searched
  // below.
  auto run = a->run(a->job("db_query", a->connection("database", wrong), {{"query", "SELECT 1"}}));
  EXPECT_EQ(run.error().rfind("Bağlantı hatası: ", 0), 0u) << run.error();
  EXPECT_EQ(run.error().find("çok-gizli"), std::string::npos);
  for (auto& r : a->svc.request_log()) {
    if (r["path"].get<std::string>().rfind("/api/device-agent/", 0) == 0) {
      EXPECT_EQ(r["body"].get<std::string>().find("çok-gizli"), std::string::npos) << r["body"];
    }
  }
  EXPECT_TRUE(only_page_session());
}

// The deadline cancels the statement at the server: a timed-out write never
// commits, and the page's session works on meanwhile.
TEST_P(AgentSql, DeadlineCancelsTheStatementAtTheServer) {
  // Both statements name "agent": the database tests beside this one sleep on the same servers.
  const std::string sleep_read = mysql ? "SELECT SLEEP(60) AS agent_wait" : "SELECT pg_sleep(60) AS agent_wait";
  // Both forms would change rows if they ever finished and committed. In PostgreSQL the update
  // depends on a subquery that sleeps first.
  const std::string sleep_write = mysql ? "UPDATE agent_t SET v = v + SLEEP(60)"
                                        : "UPDATE agent_t SET v = v + 1 WHERE (SELECT 1 FROM pg_sleep(60)) = 1";
  // The page's own connection is left out, because the text of this very query contains the
  // patterns it looks for.
  const std::string running = mysql ? "SELECT count(*) AS n FROM information_schema.processlist WHERE info LIKE "
                                      "'%SLEEP(60)%' AND info LIKE '%agent%' AND id <> CONNECTION_ID()"
                                    : "SELECT count(*) AS n FROM pg_stat_activity WHERE query LIKE '%pg_sleep(60)%' "
                                      "AND query LIKE '%agent%' AND pid <> pg_backend_pid()";
  for (auto [sql, write] : {std::pair{sleep_read, false}, std::pair{sleep_write, true}}) {
    SCOPED_TRACE(sql);
    Json job = query_job(sql, {{"write", write}}, 5);
    // Sent through the harness, not Agent::run(), which would return only after the job's end; the
    // checks below need it still running.
    auto started = a->h.run("agent_run_job", Json{{"job", job}});
    ASSERT_TRUE(started.ok());
    // The statement reaches the server; the page's session is not held up by it.
    bool seen = false;
    // Waits up to about 5 s for the statement to show at the server. Without this step a job that
    // never sent anything would pass the later check that nothing is running.
    for (int i = 0; i < 100 && !seen; ++i) {
      seen = page_rows(running)[0]["n"] == 1;
      if (!seen) std::this_thread::sleep_for(50ms);  // the server's view; nothing to await here
    }
    EXPECT_TRUE(seen);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(page_rows("SELECT 1 AS one")[0]["one"], 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    // The running and the final event, which Agent::run() would have counted; finish() waits for
    // that total.
    a->expect_events(2);
    // The 30 s limit is half the statement's 60 s, so an end within it cannot come from the sleep
    // running out.
    auto run = a->finish(job["jobId"].get<std::string>(), 30s);
    EXPECT_EQ(run.error(), "Zaman aşımı (5 sn)");
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      // Both sides must be clear: no such statement at the server and no job session in the
      // registry. The server may need a moment after the final event, hence the polling.
      gone = page_rows(running)[0]["n"] == 0 && only_page_session();
      if (!gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone) << "the statement still runs at the server";
  }
  // Checked once the statements are gone, when no late commit can follow any more.
  EXPECT_EQ(sum_v().dump(), mysql ? "\"60\"" : "60");
}

// Reads whose effects a rolled-back transaction would not undo are refused before
// anything is sent; the same words in literals and names still read.
TEST_P(AgentSql, LastingEffectsAreRefusedBeforeTheServerIsAsked) {
  std::vector<std::string> refused;
  if (mysql) {
    // The same clause in disguise: a comment in place of the space, a line comment between the
    // words, and an executable comment whose content the server runs.
    refused = {"SELECT * FROM agent_t INTO/**/OUTFILE '/tmp/agent-out'",
               "select 1 into -- c\n dumpfile '/tmp/agent-dump'", "SELECT 1 /*!50001 INTO OUTFILE '/tmp/agent-out' */"};
  } else {
    // The real process id of the page's session: if one of the calls got through, the page would
    // lose its connection and the checks after the loop would fail.
    const std::string page_pid = page_rows("SELECT pg_backend_pid() AS p")[0]["p"].dump();
    // The spellings vary on purpose: with a schema, in capitals, in quotes, with a comment before
    // the bracket, inside a text that query_to_xml runs. In the last one, \' is an escaped quote
    // and the literal ends right after it. A scan that ignored the backslash would take the call
    // for part of a second literal and let it pass.
    refused = {
        "select lo_export(oid, '/tmp/agent-lo') from pg_largeobject_metadata",
        "SELECT pg_catalog.LO_IMPORT('/etc/hostname')",
        "select \"lo_unlink\"(1)",
        "select pg_create_physical_replication_slot('agent_slot', true)",
        "select pg_drop_replication_slot('agent_slot')",
        "select pg_copy_logical_replication_slot('a', 'b')",
        "select pg_switch_wal()",
        "select pg_terminate_backend(" + page_pid + ")",
        "select pg_cancel_backend /* the page */ (" + page_pid + ")",
        "select pg_reload_conf()",
        "select pg_rotate_logfile()",
        "select pg_promote()",
        "select pg_stat_reset()",
        "select pg_stat_reset_shared('bgwriter')",
        "select pg_advisory_lock(4242)",
        "select public.dblink_exec('dbname=quorin', 'drop table agent_t')",
        "select query_to_xml('select pg_terminate_backend(" + page_pid + ")', true, true, '')",
        "select e'\\'', pg_terminate_backend(" + page_pid + ") -- '",
    };
  }
  for (const auto& sql : refused) EXPECT_EQ(err_of(query(sql)), kGuard) << sql;
  if (!mysql) {
    // Looks at the server itself: no slot and no lock may have come from the refused texts. The
    // counts cover the whole server, so it must have none of its own.
    EXPECT_EQ(page_rows("SELECT count(*) AS n FROM pg_replication_slots")[0]["n"], 0);
    EXPECT_EQ(page_rows("SELECT count(*) AS n FROM pg_locks WHERE locktype = 'advisory'")[0]["n"], 0);
  }
  EXPECT_EQ(page_rows("SELECT count(*) AS n FROM agent_t")[0]["n"], 3);

  // Stores a text made of refused words, to be used as a literal by the read below; the doubled
  // quotes are one quote inside it.
  page_script("INSERT INTO agent_t (id, v, note) VALUES (4, 40, 'lo_export(1, ''/x'') into outfile')");
  auto literal = query("select id from agent_t where note = 'lo_export(1, ''/x'') into outfile'");
  EXPECT_EQ(err_of(literal), R"((ok) {"columns":["id"],"rows":[[4]],"rowCount":1,"truncated":false})");
  // Neither a literal nor a longer name that merely contains a refused word, such as outfile_log,
  // may trip the guard.
  auto names = query("SELECT 'dumpfile' AS outfile_log, 'pg_terminate_backend(1)' AS t");
  // The raw string needs the delimiter `j`, because the expected text itself contains a bracket
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(
      err_of(names),
      R"j((ok) {"columns":["outfile_log","t"],"rows":[["dumpfile","pg_terminate_backend(1)"]],"rowCount":1,"truncated":false})j");
  if (!mysql) {
    // The server stops a read a little after the job's time-out by itself.
    auto limit = tool(*a, query_job("SELECT current_setting('statement_timeout') AS t", Json::object(), 5));
    // 5 s for the job and 2 s on top: the job's own deadline comes first, and the server's limit
    // is the second barrier.
    EXPECT_EQ(err_of(limit), R"((ok) {"columns":["t"],"rows":[["7s"]],"rowCount":1,"truncated":false})");
  }
  // A read that starts with Unicode white space passes the guard.
  auto spaced = query("\u00a0\u3000SELECT count(*) AS n FROM agent_t");
  // The count is 4: the three rows of SetUp and the one inserted above.
  EXPECT_EQ(err_of(spaced), R"((ok) {"columns":["n"],"rows":[[4]],"rowCount":1,"truncated":false})");
  EXPECT_TRUE(only_page_session());
}

// Code stored in the database can do what a read's text may not: a read job
// reaches none, by any spelling of its name or through a view; plain views and
// the server's own functions still read.
TEST_P(AgentSql, StoredCodeIsOutOfReach) {
  const std::string db = data["database"].get<std::string>();
  std::vector<std::string> refused;
  std::string setting;  // what the stored code would have changed
  if (mysql) {
    // A global setting lies outside any transaction, so a rollback would not restore it. That
    // makes it a good witness for whether the function ran.
    setting = "SELECT @@GLOBAL.max_connections AS s";
    // Clears what an interrupted earlier run may have left, since the CREATE statements below
    // would fail on it.
    page_script("DROP VIEW IF EXISTS agent_nested, agent_fv, agent_ok; DROP FUNCTION IF EXISTS agent_conns");
    page_script("CREATE FUNCTION agent_conns() RETURNS INT BEGIN SET GLOBAL max_connections = 77; RETURN 1; END");
    page_script("CREATE VIEW agent_fv AS SELECT agent_conns() AS x");
    // One function in several spellings: MariaDB ignores case in function names, accepts backticks
    // and a database prefix, and runs what an executable comment holds. The last two reach it
    // through a view, where the query's text shows no call at all.
    refused = {"SELECT agent_conns()",
               "select `AGENT_CONNS`()",
               "SELECT " + db + ".Agent_Conns()",
               "select `" + db + "`.`agent_conns` /* a comment */ ()",
               "select 1 /*! + agent_conns() */",
               "SELECT * FROM agent_fv",
               "select x from `agent_fv`"};
  } else {
    const std::string pid = page_rows("SELECT pg_backend_pid() AS p")[0]["p"].dump();
    // Counts the page's own backend: 1 as long as that session lives.
    setting = "SELECT count(*) AS s FROM pg_stat_activity WHERE pid = " + pid;
    page_script("DROP VIEW IF EXISTS agent_nested, agent_fv, agent_bv, agent_ok");
    page_script("DROP FUNCTION IF EXISTS agent_kill(int)");
    page_script("CREATE FUNCTION agent_kill(p int) RETURNS bool LANGUAGE sql AS 'SELECT pg_terminate_backend(p)'");
    page_script("CREATE VIEW agent_fv AS SELECT agent_kill(0) AS x");
    // This view calls a server function directly, while agent_fv goes through stored code; a read
    // may reach neither.
    page_script("CREATE VIEW agent_bv AS SELECT pg_terminate_backend(0) AS x");
    refused = {"SELECT agent_kill(" + pid + ")",
               "select PUBLIC.AGENT_KILL(" + pid + ")",
               "select \"public\".\"agent_kill\"(" + pid + ")",
               "select agent_kill /* a comment */ (" + pid + ")",
               "SELECT * FROM agent_fv",
               "table agent_bv",
               "select x from \"agent_bv\""};
  }
  // A view on a view: the call is two levels away from the query's text, so looking at the named
  // view alone would miss it.
  page_script("CREATE VIEW agent_nested AS SELECT * FROM agent_fv");
  page_script("CREATE VIEW agent_ok AS SELECT 1 AS one");
  refused.push_back("SELECT * FROM agent_nested");
  // Taken after all objects exist and before the first refused read, so a difference can come only
  // from the reads.
  const Json before = page_rows(setting);
  for (const auto& sql : refused) EXPECT_EQ(err_of(query(sql)), kGuard) << sql;
  const Json after = page_rows(setting);
  EXPECT_EQ(after, before);

  // The counterpart: a view that calls nothing and a built-in function must stay readable, or the
  // guard would be too strict.
  EXPECT_EQ(err_of(query("SELECT one, lower('X') AS l FROM agent_ok")),
            R"((ok) {"columns":["one","l"],"rows":[[1,"x"]],"rowCount":1,"truncated":false})");
  EXPECT_EQ(err_of(query("SELECT 'agent_kill(1)' AS agent_conns_text")),
            R"j((ok) {"columns":["agent_conns_text"],"rows":[["agent_kill(1)"]],"rowCount":1,"truncated":false})j");
  // Were the setting changed after all, it would stay so for every other user of the server; this
  // puts the old value back.
  if (mysql && after != before) page_script("SET GLOBAL max_connections = " + before[0]["s"].dump());
  // Views go before the functions they use: PostgreSQL refuses to drop a function that a view
  // still depends on. TearDown does not know these objects, so they are removed here.
  page_script("DROP VIEW agent_nested, agent_fv, agent_ok");
  page_script(mysql ? "DROP FUNCTION agent_conns" : "DROP VIEW agent_bv; DROP FUNCTION agent_kill(int)");
  EXPECT_TRUE(only_page_session());
}

// Two deliveries of one job id: each works on its own connection to its end.
TEST_P(AgentSql, SameJobIdTwiceAtOnce) {
  Json quick = query_job("SELECT 2 AS a");
  // A copy keeps the jobId, so the single announcement made by query_job() covers both deliveries.
  Json slow = quick;
  slow["args"]["query"] = mysql ? "SELECT SLEEP(2) AS s, 1 AS a" : "SELECT pg_sleep(2)::text AS s, 1 AS a";
  auto f1 = a->h.start("agent_run_job", Json{{"job", slow}});
  std::this_thread::sleep_for(300ms);  // the slow one connects first
  auto f2 = a->h.start("agent_run_job", Json{{"job", quick}});
  ASSERT_TRUE(f1.get().ok());
  ASSERT_TRUE(f2.get().ok());
  // Two deliveries with two events each; start() does not count them itself.
  a->expect_events(4);
  auto both = a->finish(quick["jobId"].get<std::string>());
  // Whole bodies in a set: the order of the endings is free, but a result that was lost, repeated
  // or mixed up with the other delivery's changes the set.
  std::set<std::string> results;
  for (auto& p : both.posts)
    if (p["status"] != "running") results.insert(p.dump());
  // SLEEP returns 0 when it ends undisturbed; pg_sleep returns void, which as text is empty.
  const std::string slow_row = mysql ? "[0,1]" : "[\"\",1]";
  EXPECT_EQ(results, (std::set<std::string>{
                         R"({"status":"done","result":{"columns":["a"],"rows":[[2]],"rowCount":1,"truncated":false}})",
                         R"({"status":"done","result":{"columns":["s","a"],"rows":[)" + slow_row +
                             R"(],"rowCount":1,"truncated":false}})"}));
  EXPECT_TRUE(only_page_session());
}

// The whole road through quorin-cmd, as the hub hands a job to the interface:
// the device registered by the sync command, the job run against the server,
// its events, and its result posted to the service.
TEST_P(AgentSql, JobThroughTheRunner) {
  testing_support::TempDir home;
  // The runner works in a home of its own and shares no settings with the fixture's harness, so it
  // has to register as a separate device.
  testing_support::RunnerClient rc(home.path());
  auto reg = rc.call("sync_register", {{"token", a->token},
                                       {"api", a->svc.origin()},
                                       {"name", "runner"},
                                       {"platform", "linux"},
                                       {"replaceDeviceId", nullptr},
                                       {"roots", testing_support::OJson::array()}});
  ASSERT_TRUE(reg.ok) << reg.error;
  // Asked after the registration, which is what gives the runner its identity; the id is needed
  // for the announcement below.
  auto id = rc.call("agent_identity");
  ASSERT_TRUE(id.ok && id.result.is_object()) << id.error;
  // Written by hand, because Agent::job() would announce it for the fixture's device.
  Json job = {{"jobId", "runner-1"},
              {"kind", "db_query"},
              {"connectionId", conn},
              {"connectionName", "veritabanı"},
              {"args", {{"query", "SELECT id, v FROM agent_t WHERE id < 3 ORDER BY id"}, {"maxRows", 1}}},
              {"timeoutSeconds", 30},
              {"createdAt", "2026-01-01T00:00:00Z"}};
  Json announce = job;
  announce["token"] = a->token;
  // The job must belong to the runner's device, since the posts will carry that device's
  // credentials.
  announce["deviceId"] = id.result["deviceId"].get<std::int64_t>();
  a->svc.request("POST", "/__test/agent/jobs", announce.dump());

  // Passed through text to become the JSON type the runner client takes.
  auto sent = rc.call("agent_run_job", {{"job", testing_support::OJson::parse(job.dump())}});
  ASSERT_TRUE(sent.ok) << sent.error;
  EXPECT_TRUE(sent.result.is_null());
  // The events are taken in the order they arrive: first running, then, with a longer wait, the
  // final one.
  auto running = rc.wait_event("agent:job");
  auto last = rc.wait_event("agent:job", 60s);
  ASSERT_TRUE(running && last);
  EXPECT_EQ((*running)["status"], "running");
  // The label joins the connection's name with a phrase for the kind of job; compare the general
  // "iş yapıyor" of an unknown kind.
  EXPECT_EQ((*running)["label"], "Asistan: veritabanı'da sorgu çalıştırıyor");
  EXPECT_EQ(last->dump(), R"({"jobId":"runner-1","kind":"db_query","connectionName":"veritabanı","status":"done",)"
                          R"("label":"Asistan: veritabanı'da sorgu çalıştırıyor","error":null})");
  auto posts = a->posts("runner-1");
  ASSERT_EQ(posts.size(), 2u);
  // Ids 1 and 2 match, so rowCount is 2; maxRows 1 keeps the first row and sets `truncated`.
  EXPECT_EQ(posts[1].dump(),
            R"({"status":"done","result":{"columns":["id","v"],"rows":[[1,10]],"rowCount":2,"truncated":true}})");
  EXPECT_EQ(rc.finish(), 0);
}

// Runs every TEST_P of the suite once per server; a server without its variables skips its half in
// SetUp.
INSTANTIATE_TEST_SUITE_P(Servers, AgentSql, ::testing::Values(Server{"PG", false}, Server{"MYSQL", true}),
                         [](const auto& info) {
                           // Gives the tests readable names such as
                           // Servers/AgentSql.RowCapAndShapes/MariaDB. GoogleTest allows no blanks
                           // or punctuation in them and requires each to be unique.
                           return info.param.mysql ? std::string("MariaDB") : std::string("PostgreSQL");
                         });

}  // namespace
