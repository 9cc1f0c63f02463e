// The SQL client against a real MariaDB 10.11 (tests/servers/mariadb.sh).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "db_support.h"

namespace {

using namespace std::chrono_literals;
using core::Json;
using dbtest::run;

class My : public dbtest::ServerTest {
 protected:
  My()
      : ServerTest({"MYSQL",
                    "mariadb.sh",
                    "DROP DATABASE IF EXISTS t; CREATE DATABASE t CHARACTER SET utf8mb4",
                    "DROP DATABASE IF EXISTS t",
                    {"s", "one", "tls", "late"}}) {}
};

// Every column type through the binary protocol, from a real table.
TEST_F(My, DecodesEveryColumnType) {
  EXPECT_EQ(query("SELECT @@time_zone AS z, CONCAT('a') || 'b' AS p").rows.dump(), R"([{"z":"+00:00","p":"ab"}])");
  db::Limits one;
  one.max_connections = 1;  // zero dates need a relaxed mode on this connection only
  ASSERT_TRUE(dbtest::connect(st, "one", srv, one));
  script(
      "SET SESSION sql_mode = ''; CREATE TABLE t.ty ("
      "dec30 DECIMAL(30,10), dec0 DECIMAL(10,8), dsmall DECIMAL(12,8), fl FLOAT, db DOUBLE, "
      "dt1 DATETIME(1), dt6 DATETIME(6), ts TIMESTAMP NULL, d DATE, tm_long TIME, tm_neg TIME(2), tm TIME, "
      "y YEAR, j JSON, b1 BIT(1), b8 BIT(8), bool_col BOOLEAN, "
      "tu TINYINT UNSIGNED, su SMALLINT UNSIGNED, mu MEDIUMINT UNSIGNED, iu INT UNSIGNED, bu BIGINT UNSIGNED, "
      "bi BIGINT, bi_small BIGINT, zdt DATETIME, zd DATE, vb VARBINARY(8), e ENUM('x','y'), s SET('a','b'), "
      "txt TEXT, g POINT, n INT, bl BLOB, bn BINARY(3), vbin VARCHAR(8) COLLATE utf8mb4_bin);"
      "INSERT INTO t.ty VALUES (1234.5, 0, 0.00000012, 0.1, 3, '2024-03-05 07:08:09.5', '2024-03-05 07:08:09.123456', "
      "'2024-03-05 07:08:09', '2024-03-05', '25:00:00', '-01:30:00.5', '07:08:09', 2024, '{\"a\": [1, 2]}', b'1', "
      "b'10000001', 1, 5, 65535, 16777215, 1000, 18446744073709551615, 9007199254740993, -42, '0000-00-00 00:00:00', "
      "'0000-00-00', x'ff41', 'y', 'a,b', 'çay 😀', ST_GeomFromText('POINT(1 2)'), NULL, x'00ff1b', x'6162', 'Çb')",
      "one");
  auto q = query("SELECT * FROM t.ty");
  ASSERT_EQ(q.rows.size(), 1u);
  const Json& r = q.rows[0];
  EXPECT_EQ(q.columns.size(), 35u);
  EXPECT_EQ(q.columns.front(), "dec30");
  struct Case {
    const char* col;
    Json want;
  } cases[] = {
      {"dec30", "1234.5000000000"},
      {"dec0", "0"},
      {"dsmall", "1.2E-7"},
      {"fl", 0.10000000149011612},
      {"db", 3.0},
      {"dt1", "2024-03-05 07:08:09.500"},
      {"dt6", "2024-03-05 07:08:09.123456"},
      {"ts", "2024-03-05 07:08:09"},
      {"d", "2024-03-05"},
      {"tm_long", "25:00:00"},
      {"tm_neg", "-01:30:00.500"},
      {"tm", "07:08:09"},
      {"y", 2024},
      {"j", R"({"a": [1, 2]})"},
      {"b1", true},
      {"b8", 129},
      {"bool_col", 1},
      {"tu", 5},
      {"su", 65535},
      {"mu", 16777215},
      {"iu", 1000},
      {"bu", "18446744073709551615"},
      {"bi", "9007199254740993"},
      {"bi_small", -42},
      {"zdt", "0000-00-00 00:00:00"},
      {"zd", "0000-00-00"},
      // Binary strings keep their bytes, written as bytea is; text in a binary collation stays text.
      {"vb", "\\xff41"},
      {"bl", "\\x00ff1b"},
      {"bn", "\\x616200"},
      {"vbin", "Çb"},
      {"e", "y"},
      {"s", "a,b"},
      {"txt", "çay 😀"},
      {"g", "0101000000000000000000F03F0000000000000040"},
      {"n", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(r[c.col], c.want) << c.col << " = " << r[c.col].dump();

  auto dup = query("SELECT 1 AS a, 2 AS a");
  EXPECT_EQ(dup.columns, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(dup.rows[0].dump(), R"({"a":2})");
  auto none = query("SELECT 1 AS a FROM DUAL WHERE 1 = 0");
  EXPECT_TRUE(none.columns.empty() && none.rows.empty());
  auto show = query("SHOW TABLES FROM t");
  EXPECT_EQ(show.rows.size(), 1u);
}

// Values with backslashes and quotes are stored exactly whether or not the
// session runs with NO_BACKSLASH_ESCAPES; nothing leaves its literal.
TEST_F(My, QuotingRoundTrips) {
  db::Limits one;
  one.max_connections = 1;
  ASSERT_TRUE(dbtest::connect(st, "one", srv, one));
  script("CREATE TABLE t.`we``ird.t ab` (id INT PRIMARY KEY, `c``o l` TEXT); CREATE TABLE t.victim (a INT)");
  const std::vector<std::string> values = {
      "\\'); DROP TABLE t.victim; -- ", "a\\", "\\", "'", "\\\\'", "\"dq\"", "line\n\ttab", "ç😀", "\\0\\n",
      std::string("nul\0in", 6)};
  int id = 0;
  for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
    script(std::string("SET SESSION sql_mode = '") + mode + "'", "one");
    for (const auto& v : values) {
      ++id;
      auto ins = run(db::db_insert(st, "one", "t", "we`ird.t ab", Json{{"id", id}, {"c`o l", v}}));
      ASSERT_TRUE(ins) << mode << ": " << ins.error();
      auto back =
          run(dbtest::query(st, "one", "SELECT `c``o l` AS v FROM t.`we``ird.t ab` WHERE id = " + std::to_string(id)));
      ASSERT_TRUE(back);
      EXPECT_EQ(back->rows[0]["v"], v) << "sql_mode=" << mode;
      auto del = run(db::db_delete(st, "one", "t", "we`ird.t ab", Json{{"id", id}, {"c`o l", v}}));
      ASSERT_TRUE(del) << del.error();
      EXPECT_EQ(*del, 1u) << "sql_mode=" << mode << " value " << Json(v).dump();
    }
  }
  EXPECT_TRUE(run(dbtest::query(st, "s", "SELECT * FROM t.victim")));
}

TEST_F(My, RowEditingByKey) {
  script(
      "CREATE TABLE t.`or.ders` (`Shop Id` INT, `line``no` INT, note TEXT, PRIMARY KEY (`Shop Id`, `line``no`));"
      "INSERT INTO t.`or.ders` VALUES (1, 1, 'a'), (1, 2, 'b'), (2, 1, 'c');"
      "CREATE TABLE t.nokey (id INT, v TEXT); INSERT INTO t.nokey VALUES (1, 'x'), (1, 'y');"
      "CREATE TABLE t.big (id BIGINT PRIMARY KEY, v TEXT);"
      "INSERT INTO t.big VALUES (9007199254740992, 'even'), (9007199254740993, 'odd')");
  auto up = run(db::db_update(st, "s", "t", "or.ders", Json{{"Shop Id", 1}, {"line`no", 2}}, Json{{"note", "b"}}));
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(*up, 1u);  // found rows: a row already holding the value counts
  for (bool update : {true, false}) {
    auto r = update ? run(db::db_update(st, "s", "t", "nokey", Json{{"id", 1}}, Json{{"v", "z"}}))
                    : run(db::db_delete(st, "s", "t", "nokey", Json{{"id", 1}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Birden fazla satır etkilenecekti; işlem geri alındı");
  }
  EXPECT_EQ(query("SELECT v FROM t.nokey ORDER BY v").rows.dump(), R"([{"v":"x"},{"v":"y"}])");
  // Inside a transaction a script left open, an edit is a savepoint (START
  // TRANSACTION would commit the open one): undone alone when it fails, and
  // taken with the transaction when that is rolled back.
  ASSERT_TRUE(dbtest::connect(st, "one", srv, db::Limits{1}));
  script("BEGIN; INSERT INTO t.nokey VALUES (2, 'gone')", "one");
  EXPECT_FALSE(run(db::db_delete(st, "one", "t", "nokey", Json{{"id", 1}})));
  auto inner = run(db::db_update(st, "one", "t", "nokey", Json{{"id", 2}}, Json{{"v", "changed"}}));
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(*inner, 1u);
  script("ROLLBACK", "one");
  EXPECT_EQ(query("SELECT v FROM t.nokey ORDER BY v").rows.dump(), R"([{"v":"x"},{"v":"y"}])");

  auto page = run(dbtest::table_rows(st, "s", "t", "big", 100, 0));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->total, 2);
  Json odd;
  for (const auto& r : page->rows)
    if (r["v"] == "odd") odd = Json{{"id", r["id"]}};
  ASSERT_EQ(odd["id"], "9007199254740993");
  auto big = run(db::db_update(st, "s", "t", "big", odd, Json{{"v", "changed"}}));
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(*big, 1u);
  EXPECT_EQ(query("SELECT v FROM t.big ORDER BY id").rows.dump(), R"([{"v":"even"},{"v":"changed"}])");
  auto ins = run(db::db_insert(st, "s", "t", "big", Json{{"id", 5}, {"v", Json{{"k", "it's"}}}}));
  ASSERT_TRUE(ins);
  EXPECT_EQ(query("SELECT v FROM t.big WHERE id = 5").rows[0]["v"], R"({"k":"it's"})");
}

// Cells of bytes are shown in their hex form; the row edits turn that form back
// into the bytes, for keys and values alike, so a row keyed by bytes is found.
TEST_F(My, BinaryKeysAndCellsRoundTrip) {
  script(
      "CREATE TABLE t.bin (k VARBINARY(8), b BINARY(2), v BLOB, note TEXT, PRIMARY KEY (k, b));"
      "INSERT INTO t.bin VALUES ('abc', X'00ff', 'x', 'a'), (X'ff00', 'zz', NULL, 'b'), (X'', X'0000', X'5c78', 'c')");
  auto page = run(dbtest::table_rows(st, "s", "t", "bin", 100, 0));
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->rows.size(), 3u);
  const std::string stored = "SELECT HEX(k) AS k, HEX(b) AS b, HEX(v) AS v, note FROM t.bin ORDER BY note";
  struct Case {
    Json value;  // the BLOB's new text
    const char* hex;
  } cases[] = {{"\\x6869", "6869"}, {"\\X00FF", "00FF"},  {"", ""}, {"\\x", ""}, {"hi", "6869"},
               {"\\x6", "5C7836"},  {"\\xzz", "5C787A7A"}};
  for (const auto& c : cases) {
    for (const auto& row : page->rows) {
      const Json pk{{"k", row["k"]}, {"b", row["b"]}};
      auto n = run(db::db_update(st, "s", "t", "bin", pk, Json{{"v", c.value}}));
      ASSERT_TRUE(n) << n.error();
      EXPECT_EQ(*n, 1u) << pk.dump();
    }
    for (const auto& r : query(stored).rows) EXPECT_EQ(r["v"], c.hex) << c.value.dump();
  }
  for (const auto& row : page->rows) {
    auto n = run(db::db_delete(st, "s", "t", "bin", Json{{"k", row["k"]}, {"b", row["b"]}}));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 1u) << row.dump();
  }
  EXPECT_TRUE(query(stored).rows.empty());
  // An insert of what was shown stores the bytes that were shown.
  for (const auto& row : page->rows) ASSERT_TRUE(run(db::db_insert(st, "s", "t", "bin", row)));
  EXPECT_EQ(query(stored).rows.dump(),
            R"([{"k":"616263","b":"00FF","v":"78","note":"a"},{"k":"FF00","b":"7A7A","v":null,"note":"b"},)"
            R"({"k":"","b":"0000","v":"5C78","note":"c"}])");
  // A text column keeps the same characters as text.
  ASSERT_TRUE(
      run(db::db_update(st, "s", "t", "bin", Json{{"k", "\\x616263"}, {"b", "\\x00ff"}}, Json{{"note", "\\x41"}})));
  EXPECT_EQ(query("SELECT note FROM t.bin WHERE k = 'abc'").rows.dump(), R"([{"note":"\\x41"}])");
}

TEST_F(My, CatalogScriptsAndStructure) {
  std::vector<db::ColumnDef> cols = {{"id", "int", false, std::nullopt, true},
                                     {"name", "varchar(20)", true, "'x'", false}};
  ASSERT_TRUE(run(db::db_create_table(st, "s", "quorin", "cat", cols)));
  script("CREATE VIEW quorin.cat_v AS SELECT 1 AS a");
  auto tables = run(db::db_tables(st, "s"));
  ASSERT_TRUE(tables) << tables.error();
  bool found = false;
  for (const auto& t : *tables) {
    EXPECT_EQ(t.schema, "quorin");
    EXPECT_NE(t.name, "cat_v");
    found |= t.name == "cat";
  }
  EXPECT_TRUE(found);
  auto c = run(db::db_columns(st, "s", "quorin", "cat"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(Json(*c).dump(), R"([{"name":"id","data_type":"int","nullable":false,"default":null,"is_pk":true},)"
                             R"({"name":"name","data_type":"varchar","nullable":true,"default":"'x'","is_pk":false}])");
  auto schemas = run(db::db_schemas(st, "s"));
  ASSERT_TRUE(schemas);
  for (const auto& s : *schemas) EXPECT_TRUE(s != "mysql" && s != "information_schema" && s != "performance_schema");
  script("DROP VIEW quorin.cat_v");
  ASSERT_TRUE(run(db::db_drop_table(st, "s", "quorin", "cat")));

  EXPECT_EQ(script("CREATE TABLE t.two (a INT); INSERT INTO t.two VALUES (1); INSERT INTO t.two VALUES (2); SELECT * "
                   "FROM t.two"),
            2u);
  auto bad = run(db::db_run_script(st, "s", "INSERT INTO t.two VALUES (3); INSERT INTO t.nope VALUES (1)"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "error returned from database: 1146 (42S02): Table 't.nope' doesn't exist");
  // Each statement commits by itself.
  EXPECT_EQ(query("SELECT count(*) AS n FROM t.two").rows[0]["n"], 3);
  // A long script goes in batches: the counts of all of them added up, and a
  // failure far in stops it there, what came before kept.
  std::string many = "CREATE TABLE t.many (a INT, s TEXT);";
  for (int i = 0; i < 4000; ++i) many += "INSERT INTO t.many VALUES (" + std::to_string(i) + ", 'a;''b\\\\');";
  EXPECT_EQ(script(many + "SELECT 1"), 4000u);
  EXPECT_EQ(query("SELECT count(*) AS n, max(s) AS s FROM t.many").rows.dump(), R"([{"n":4000,"s":"a;'b\\"}])");
  std::string late;
  for (int i = 0; i < 4000; ++i) late += "INSERT INTO t.many VALUES (" + std::to_string(i) + ", 'x');";
  auto stopped = run(db::db_run_script(st, "s", late + "INSERT INTO t.nope VALUES (1);" + late));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "error returned from database: 1146 (42S02): Table 't.nope' doesn't exist");
  EXPECT_EQ(query("SELECT count(*) AS n FROM t.many").rows[0]["n"], 8000);
  auto two = run(dbtest::query(st, "s", "SELECT 1; SELECT 2"));
  ASSERT_FALSE(two);

  // DROP SCHEMA takes no CASCADE on MySQL; the database goes with its tables.
  ASSERT_TRUE(run(db::db_create_schema(st, "s", "t2`x")));
  ASSERT_TRUE(run(db::db_create_table(st, "s", "t2`x", "k", {{"a", "int", true, std::nullopt, false}})));
  ASSERT_TRUE(run(db::db_drop_schema(st, "s", "t2`x", true)));
  ASSERT_TRUE(run(db::db_create_database(st, "s", "t2`x")));
  ASSERT_TRUE(run(db::db_drop_schema(st, "s", "t2`x", false)));
}

// An error the server raises while it produces rows, after it has sent the
// columns, is the statement's error with its code and SQLSTATE on every path
// that reads a result; a procedure it stops half way is no success.
TEST_F(My, ErrorsRaisedWhileRowsAreProduced) {
  script(
      "CREATE TABLE t.n (i INT PRIMARY KEY); INSERT INTO t.n SELECT seq FROM seq_1_to_60;"
      "CREATE VIEW t.late AS SELECT i, IF(i < 50, i, 1e308 * 10) AS v FROM t.n;"
      "CREATE TABLE t.log (n INT);"
      "CREATE PROCEDURE t.p() BEGIN INSERT INTO t.log VALUES (1); SELECT 1e308 * 10; INSERT INTO t.log VALUES (2); "
      "END");
  const std::string range = "error returned from database: 1690 (22003): DOUBLE value is out of range in ";
  const std::string product = range + "'1e308 * 10'";
  struct Case {
    const char* sql;
    std::string error;
  } cases[] = {
      {"SELECT 1e308*10", product},
      {"SELECT EXP(1000)", range + "'exp(1000)'"},
      {"SELECT (SELECT 1 UNION SELECT 2)",
       "error returned from database: 1242 (21000): Subquery returns more than 1 row"},
      {"SELECT * FROM t.late", product},
      // the write path: a result set read to its end, not thrown away
      {"(SELECT 1e308*10)", product},
      {"/* first */ SELECT 1e308*10", product},
      {"CALL t.p()", product},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_error(c.sql), c.error) << c.sql;
    auto s = run(db::db_run_script(st, "s", c.sql));
    EXPECT_EQ(s ? "success" : s.error(), c.error) << "script " << c.sql;
  }
  // Each CALL stopped at its SELECT.
  EXPECT_EQ(query("SELECT n, count(*) AS k FROM t.log GROUP BY n").rows.dump(), R"([{"n":1,"k":2}])");
  auto page = run(dbtest::table_rows(st, "s", "t", "late", 100, 0));
  EXPECT_EQ(page ? "success" : page.error(), product);
  auto csv = run(db::db_table_csv_answer(st, "s", "t", "late"));
  EXPECT_EQ(csv ? "success" : csv.error(), product);
  auto c = db::get_conn(st, "s");
  ASSERT_TRUE(c);
  auto agent = run(db::read_rows(*c, "SELECT * FROM t.late", db::ReadOptions{}));
  EXPECT_EQ(agent ? "success" : agent.error(), product);
  // The connections are fine afterwards.
  EXPECT_EQ(query("SELECT count(*) AS k FROM t.late WHERE i < 50").rows.dump(), R"([{"k":49}])");
}

// The assistant's reads: the rows kept and the count of all, and a read-only
// transaction that ends with its statement on the one connection.
TEST_F(My, GuardedReads) {
  check_guarded_reads("SELECT seq AS n FROM seq_1_to_5", {"SELECT NEXTVAL(t.gs)", "INSERT INTO t.g VALUES (5)"},
                      "Cannot execute statement in a READ ONLY transaction", "SELECT NEXTVAL(t.gs) AS v");
}

TEST_F(My, TlsWhenOfferedAndPlainOtherwise) {
  EXPECT_EQ(query("SHOW SESSION STATUS LIKE 'Ssl_cipher'").rows[0]["Value"], "");
  auto port = dbtest::env("QUORIN_TEST_MYSQL_TLS_PORT");
  if (!port) GTEST_SKIP() << "QUORIN_TEST_MYSQL_TLS_PORT not set";
  dbtest::Server tls = srv;
  tls.port = static_cast<std::uint16_t>(std::stoi(*port));
  tls.type = "mariadb";
  auto r = dbtest::connect(st, "tls", tls);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(query("SHOW SESSION STATUS LIKE 'Ssl_cipher'", "tls").rows[0]["Value"], "");

  auto bad = run(db::db_connect(st, "x", "mysql", srv.host, srv.port, srv.database, srv.user, "wrong"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Bağlantı hatası: error returned from database: 1045 (28000): Access denied for user", 0),
            0u)
      << bad.error();
  // "localhost" still goes over TCP to the given port.
  auto local = run(db::db_connect(st, "x", "mysql", "localhost", srv.port, srv.database, srv.user, srv.password));
  EXPECT_TRUE(local) << local.error();
  run(db::db_close(st, "x"));
}

TEST_F(My, CloseCancelsARunningStatement) {
  ASSERT_TRUE(dbtest::connect(st, "one", srv));
  auto slow = std::async(std::launch::async, [&] { return run(dbtest::query(st, "one", "SELECT SLEEP(60) AS s")); });
  const std::string watch =
      "SELECT count(*) AS n FROM information_schema.processlist WHERE info = 'SELECT SLEEP(60) AS s'";
  while (query(watch).rows[0]["n"] != 1) std::this_thread::sleep_for(20ms);
  run(db::db_close(st, "one"));
  auto r = slow.get();
  // KILL QUERY ends SLEEP() early with the value 1 instead of an error.
  if (r) {
    EXPECT_EQ(r->rows[0]["s"], 1);
  }
  EXPECT_EQ(query(watch).rows[0]["n"], 0);
}

// A free loopback port: bound, then let go.
std::uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind to loopback failed");
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Listens on `port` from `after` on and passes every connection through to the
// server at `to`: a server that comes up late, as one being started does.
class LateServer {
 public:
  LateServer(std::uint16_t port, std::uint16_t to, std::chrono::milliseconds after)
      : thread_([=, this] { run(port, to, after); }) {}
  ~LateServer() {
    stop_ = true;
    thread_.join();
  }

 private:
  static void pump(int a, int b) {
    char buf[16384];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (poll(fds, 2, 10000) > 0) {
      for (int k = 0; k < 2; ++k) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(fds[k].fd, buf, sizeof buf);
        if (n <= 0 || write(fds[1 - k].fd, buf, std::size_t(n)) != n) return;
      }
    }
  }
  void run(std::uint16_t port, std::uint16_t to, std::chrono::milliseconds after) {
    std::this_thread::sleep_for(after);
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 8) != 0) ADD_FAILURE() << "port " << port;
    std::vector<std::thread> pipes;
    while (!stop_) {
      pollfd p{l, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      int c = accept(l, nullptr, nullptr);
      if (c < 0) continue;
      pipes.emplace_back([c, to] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in b{};
        b.sin_family = AF_INET;
        b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        b.sin_port = htons(to);
        if (connect(s, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) pump(c, s);
        close(s);
        close(c);
      });
    }
    close(l);
    for (auto& t : pipes) t.join();
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// While the port refuses, connecting is tried again until the acquire time-out;
// a server that starts listening meanwhile is reached.
TEST_F(My, ConnectWaitsForARefusingServer) {
  const std::uint16_t port = free_port();
  db::Limits quick;
  quick.acquire_timeout = 3s;
  auto t0 = std::chrono::steady_clock::now();
  auto refused =
      run(db::db_connect(st, "late", "mysql", "127.0.0.1", port, srv.database, srv.user, srv.password, quick));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Bağlantı hatası: pool timed out while waiting for an open connection");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 3s);

  t0 = std::chrono::steady_clock::now();
  LateServer late(port, srv.port, 5s);
  auto reached = run(db::db_connect(st, "late", "mariadb", "127.0.0.1", port, srv.database, srv.user, srv.password));
  ASSERT_TRUE(reached) << reached.error();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(query("SELECT 1 AS a", "late").rows.dump(), R"([{"a":1}])");
  run(db::db_close(st, "late"));
}

}  // namespace
