// The SQL client beside the servers' own clients (the mariadb client, psql) on
// the same inputs: the error a statement ends with, binary values written back
// through the row edits, both CSV exports read back by Python's csv module, and
// the sign-ins the clients make. Each table prints how many of its cases agree.
#include <iostream>
#include <map>
#include <random>
#include <regex>

#include "core/json_text.h"
#include "db/result_csv.h"
#include "db_support.h"
#include "support/process.h"

namespace {

using core::Json;
using dbtest::run;
using testing_support::Process;

// The status stays -1 unless the program ended in time with a status, so a run that never finished
// is not taken for a success.
struct Ran {
  int status = -1;
  std::string out, err;
};

Ran client(std::vector<std::string> argv, std::map<std::string, std::string> env = {}) {
  testing_support::TempDir dir;
  Ran r;
  {
    // Standard error goes to a file while standard output is read through the pipe, so a program
    // that writes much to one cannot block on it while the other is being read. The inner scope
    // ends the Process before the file is read, and the TempDir outlives both.
    Process p({.argv = std::move(argv), .env = std::move(env), .pipe_stdout = true, .stderr_file = dir / "err"});
    while (auto line = p.read_line(std::chrono::seconds(60))) r.out += *line + "\n";
    // The wait comes after the output has been drained, as a program with a full pipe would never
    // exit. Each line was given its "\n" back, so a non-empty output ends in one even if the
    // program left it out.
    r.status = p.wait(std::chrono::seconds(60)).value_or(-1);
  }
  r.err = testing_support::read_file(dir / "err");
  return r;
}

// The digits are lower case, and the servers' hex is brought to the same case before it is
// compared. The loop takes unsigned char because a negative char would index before the digits:
// byte 0xE9 gives d[14] and d[9], "e9".
std::string hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) out += {d[c >> 4], d[c & 15]};
  return out;
}

void report(const char* what, int agree, int total) {
  // The count is printed before the check, so a failing run also shows how many cases agreed.
  std::cout << "oracle: " << what << ": " << agree << " of " << total << " agree\n";
  EXPECT_EQ(agree, total) << what;
}

// Random texts of the characters a CSV reader treats apart, and some others.
std::vector<std::string> awkward_texts(std::size_t n, unsigned seed) {
  // "\r\n" is a piece of its own so that the pair turns up often, and "é" is two bytes in UTF-8.
  static const std::vector<std::string> parts = {"a", "b", ",", "\"", "\r", "\n", " ", "é", "\r\n", "x"};
  // The seed is fixed by the caller and mt19937 gives the same sequence everywhere, so a failing
  // text comes back on the next run.
  std::mt19937 g(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string t;
    // The length is drawn once, from 0 to 6 pieces, so empty texts occur too and test how an empty
    // cell is written.
    for (std::size_t k = g() % 7; k > 0; --k) t += parts[g() % parts.size()];
    out.push_back(t);
  }
  return out;
}

// The records a CSV text reads as, each cell hex-encoded.
std::vector<std::vector<std::string>> python_csv(const std::string& text) {
  testing_support::TempDir dir;
  {
    // Binary mode keeps the "\r" and "\n" bytes as they are, and the file is closed before Python
    // opens it so that all of it is on disk.
    std::FILE* f = std::fopen((dir / "x.csv").c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // Each cell is printed as "=" and its hex. The hex keeps line breaks and spaces inside a cell
  // from splitting the output, and the "=" keeps an empty cell visible: the row a, "" prints as
  // "=61 =". newline='' stops Python from changing line endings inside quoted cells.
  auto r = client({"/usr/bin/python3", "-c",
                   "import csv, sys\n"
                   "for r in csv.reader(open(sys.argv[1], newline='', encoding='utf-8')):\n"
                   "    print(' '.join('=' + c.encode().hex() for c in r))",
                   (dir / "x.csv").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // The row is added before any cell is read, so a record without cells still counts as a
    // record.
    auto& row = rows.emplace_back();
    std::istringstream cells(line);
    for (std::string c; cells >> c;) row.push_back(c.substr(1));
  }
  return rows;
}

class Oracle : public dbtest::ServerTest {
 protected:
  using ServerTest::ServerTest;

  // What the server's own client prints, one line per row, cells by tabs.
  virtual Ran own(const std::string& sql) = 0;
  // An SQL expression for the column's bytes as hex, which must match what hex() gives for the
  // same bytes, leaving the case aside where the caller lowers it.
  virtual std::string hex_of(const std::string& col) = 0;
  // The bytes as a literal in the server's own dialect, written through hex so that zero bytes,
  // quotes and backslashes need no escaping.
  virtual std::string bytes_lit(std::string_view b) = 0;
  virtual std::string text_lit(std::string_view t) = 0;
  virtual std::string bytes_type() = 0;
  virtual std::string db() = 0;

  // Keys and values of bytes, shown by the table page and written back by the
  // row edits: the server's client reads back the bytes that were meant.
  void binary_round_trip() {
    std::mt19937 g(7);
    std::map<std::string, std::string> rows;  // key bytes -> new value bytes
    // Counts distinct keys, since emplace leaves a key that is already there alone. Keys and
    // values are 0 to 6 bytes long, so the empty key can occur and all of them fit the
    // VARBINARY(8) of the MariaDB table.
    while (rows.size() < 40) {
      std::string k, v;
      for (std::size_t n = g() % 7; n > 0; --n) k.push_back(char(g() % 256));
      for (std::size_t n = g() % 7; n > 0; --n) v.push_back(char(g() % 256));
      rows.emplace(k, v);
    }
    std::string fill = "CREATE TABLE oracle.bin (k " + bytes_type() + " PRIMARY KEY, v " + bytes_type() + ");";
    // The value starts as NULL so that each update changes its row, even when the new value is the
    // empty string. MariaDB counts changed rows, and an update to an equal value could report 0.
    for (const auto& [k, v] : rows) fill += "INSERT INTO oracle.bin VALUES (" + bytes_lit(k) + ", NULL);";
    ASSERT_EQ(own(fill).status, 0);
    // The limit of 100 is above the 40 rows, so one page holds the whole table.
    auto page = run(dbtest::table_rows(st, "s", "oracle", "bin", 100, 0));
    ASSERT_TRUE(page) << page.error();
    std::map<std::string, std::uint64_t> updated, deleted;
    for (const auto& r : page->rows) {
      auto k = r["k"].get<std::string>();
      std::string bytes;
      // The page shows bytes as "\x" and hex, so decoding starts at index 2 and takes two digits
      // at a time: "\x6100" gives the bytes 0x61 and 0x00, and a bare "\x" gives the empty key.
      for (std::size_t i = 2; i + 1 < k.size(); i += 2) bytes.push_back(char(std::stoi(k.substr(i, 2), nullptr, 16)));
      // The key goes back exactly as the page showed it, which is what a row edit does. A failed
      // update is noted as 0 rows and counts against the agreement below instead of ending the
      // test.
      auto n = run(db::db_update(st, "s", "oracle", "bin", Json{{"k", k}}, Json{{"v", "\\x" + hex(rows[bytes])}}));
      updated[bytes] = n ? *n : 0;
    }
    // Read by the server's own client after the updates and before the deletes, as the deletes
    // empty the table.
    auto back = own("SELECT " + hex_of("k") + ", " + hex_of("v") + " FROM oracle.bin");
    std::map<std::string, std::string> stored;
    std::istringstream in(back.out);
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      // The split is at the first tab. An empty key leaves nothing before the tab, and it is
      // stored under the empty string, which is also its hex.
      stored[line.substr(0, tab)] = line.substr(tab + 1);
    }
    for (const auto& r : page->rows) {
      auto n = run(db::db_delete(st, "s", "oracle", "bin", Json{{"k", r["k"]}}));
      deleted[r["k"].get<std::string>()] = n ? *n : 0;
    }
    int agree = 0;
    // A row agrees only if its update touched one row, the stored value is the one meant and its
    // delete touched one row. The three maps have different keys: raw bytes, plain hex and "\x"
    // with hex.
    for (const auto& [k, v] : rows)
      agree += updated[k] == 1 && stored[hex(k)] == hex(v) && deleted["\\x" + hex(k)] == 1;
    report((db() + " binary keys and values written back").c_str(), agree, int(rows.size()));
  }

  // Both exports of a table of awkward texts, read by Python's csv module, hold
  // the texts the server's client reads.
  void csv_read_back() {
    const auto texts = awkward_texts(200, 11);
    std::string fill = "CREATE TABLE oracle.c (id INT PRIMARY KEY, t TEXT);";
    for (std::size_t i = 0; i < texts.size(); ++i)
      fill += "INSERT INTO oracle.c VALUES (" + std::to_string(i) + ", " + text_lit(texts[i]) + ");";
    ASSERT_EQ(own(fill).status, 0);
    // The id is kept as the hex of its decimal text because python_csv gives cells in that form:
    // id 12 is "3132".
    std::map<std::string, std::string> truth;  // hex of the id's text -> hex of t
    std::istringstream in(own("SELECT id, " + hex_of("t") + " FROM oracle.c").out);
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      std::string t = line.substr(tab + 1);
      for (auto& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
      truth[hex(line.substr(0, tab))] = t;
    }
    // Fewer entries would mean lines lost or merged in reading the truth, and the counts below
    // would then blame the exports.
    ASSERT_EQ(truth.size(), texts.size());
    auto whole = run(db::db_table_csv_answer(st, "s", "oracle", "c"));
    ASSERT_TRUE(whole) << whole.error();
    // The second export is made from the rows of an ordinary query, handed on as JSON text, while
    // the first is asked of the table directly. Both have to give the same texts.
    auto shown = run(dbtest::query(st, "s", "SELECT * FROM oracle.c"));
    ASSERT_TRUE(shown) << shown.error();
    auto of_rows = db::rows_csv(shown->columns, shown->rows.dump());
    ASSERT_TRUE(of_rows) << of_rows.error();
    // Each export is a JSON string holding the CSV, so it is decoded first. Python would otherwise
    // read the JSON escapes as part of the cells.
    for (auto [what, csv] : {std::pair{"whole-table CSV", core::json_value(std::move(*whole)).get<std::string>()},
                             std::pair{"shown-result CSV", core::json_value(std::move(*of_rows)).get<std::string>()}}) {
      auto records = python_csv(csv);
      int agree = 0;
      // Record 0 is the header line. The size is checked first, so a record split or joined by
      // wrong quoting counts as a disagreement and is not indexed past its end. For 200 texts 201
      // records are expected.
      for (std::size_t i = 1; i < records.size(); ++i)
        agree += records[i].size() == 2 && truth.count(records[i][0]) && truth[records[i][0]] == records[i][1];
      EXPECT_EQ(records.size(), texts.size() + 1) << what;
      report((db() + " " + what + " rows").c_str(), agree, int(texts.size()));
    }
  }
};

class MyOracle : public Oracle {
 protected:
  MyOracle()
      : Oracle({"MYSQL",
                "mariadb.sh",
                "DROP DATABASE IF EXISTS oracle; CREATE DATABASE oracle CHARACTER SET utf8mb4",
                "DROP DATABASE IF EXISTS oracle",
                {"s", "remote"}}) {}
  Ran own(const std::string& sql) override {
    // --no-defaults has to be the first option for the client to accept it, and it keeps the
    // machine's option files out. -N drops the header, -B separates cells by tabs and -r leaves
    // the cells unescaped, which the tab and line splitting above relies on.
    return client({"mariadb", "--no-defaults", "-h", srv.host, "-P", std::to_string(srv.port), "-u", srv.user,
                   "-p" + srv.password, "-N", "-B", "-r", srv.database, "-e", sql});
  }
  std::string hex_of(const std::string& col) override { return "LOWER(HEX(" + col + "))"; }
  std::string bytes_lit(std::string_view b) override { return "X'" + hex(b) + "'"; }
  std::string text_lit(std::string_view t) override { return "CONVERT(X'" + hex(t) + "' USING utf8mb4)"; }
  std::string bytes_type() override { return "VARBINARY(8)"; }
  std::string db() override { return "MariaDB"; }
};

class PgOracle : public Oracle {
 protected:
  PgOracle()
      : Oracle({"PG",
                "postgres.sh",
                "DROP SCHEMA IF EXISTS oracle CASCADE; CREATE SCHEMA oracle",
                "DROP SCHEMA IF EXISTS oracle CASCADE",
                {"s", "md5", "remote"}}) {}
  Ran psql(const std::string& sql, const std::string& host, const std::string& user,
           const std::string& sslmode = "prefer") {
    // -X skips the user's psqlrc, and -At with a tab as the separator gives the same row shape as
    // the mariadb client. The password goes through the environment so that psql does not prompt
    // for it.
    return client({"psql", "-X", "-q", "-At", "-F", "\t", "-v", "ON_ERROR_STOP=1", "-h", host, "-p",
                   std::to_string(srv.port), "-U", user, "-d", srv.database, "-c", sql},
                  {{"PGPASSWORD", srv.password}, {"PGSSLMODE", sslmode}});
  }
  Ran own(const std::string& sql) override {
    // Raising the message level keeps notices out of standard error. The setting lasts for this
    // one psql session only.
    return psql("SET client_min_messages = warning; " + sql, srv.host, srv.user);
  }
  std::string hex_of(const std::string& col) override {
    // encode takes bytea, so the text column t is first turned into its UTF-8 bytes. The other
    // columns asked for are bytea already.
    return col == "t" ? "encode(convert_to(t, 'UTF8'), 'hex')" : "encode(" + col + ", 'hex')";
  }
  std::string bytes_lit(std::string_view b) override { return "'\\x" + hex(b) + "'::bytea"; }
  std::string text_lit(std::string_view t) override { return "convert_from('\\x" + hex(t) + "'::bytea, 'UTF8')"; }
  std::string bytes_type() override { return "bytea"; }
  std::string db() override { return "PostgreSQL"; }
};

// Errors the server raises while it produces rows, and ordinary ones: the text
// the mariadb client prints, on the read path, the write path and in a script.
TEST_F(MyOracle, ErrorsAsTheClientPrintsThem) {
  // (the client would split the procedure's body at its semicolons)
  script(
      "CREATE TABLE oracle.n (i INT PRIMARY KEY); INSERT INTO oracle.n SELECT seq FROM seq_1_to_60;"
      "CREATE VIEW oracle.late AS SELECT i, IF(i < 50, i, 1e308 * 10) AS v FROM oracle.n;"
      "CREATE TABLE oracle.log (n INT);"
      "CREATE PROCEDURE oracle.p() BEGIN INSERT INTO oracle.log VALUES (1); SELECT 1e308 * 10; "
      "INSERT INTO oracle.log VALUES (2); END");
  // The view oracle.late gives plain values for i below 50 and overflows from 50 on, so its error
  // can come after rows have been produced. The forms in parentheses, after a comment and by CALL
  // check that the error does not depend on how the statement begins.
  const std::vector<std::string> statements = {"SELECT 1e308*10",
                                               "SELECT EXP(1000)",
                                               "SELECT (SELECT 1 UNION SELECT 2)",
                                               "SELECT * FROM oracle.late",
                                               "(SELECT 1e308*10)",
                                               "/* c */ SELECT 1e308*10",
                                               "CALL oracle.p()",
                                               "SELECT * FROM oracle.nope",
                                               "SELECT 1 +",
                                               "SELECT 18446744073709551615 + 1"};
  const std::regex printed(R"(ERROR (\d+) \(([0-9A-Z]{5})\) at line 1: ([^\n]*)\n?)");
  int agree = 0;
  for (const auto& sql : statements) {
    std::smatch m;
    const Ran r = own(sql);
    ASSERT_TRUE(std::regex_search(r.err, m, printed)) << sql << ": " << r.err;
    const std::string want = "error returned from database: " + m[1].str() + " (" + m[2].str() + "): " + m[3].str();
    auto q = run(dbtest::query(st, "s", sql));
    auto s = run(db::db_run_script(st, "s", sql));
    EXPECT_EQ(q ? "success" : q.error(), want) << sql;
    EXPECT_EQ(s ? "success" : s.error(), want) << "script " << sql;
    // Each statement can score twice, once as a query and once as a script, hence the doubled
    // total of 20 for the ten statements.
    agree += (!q && q.error() == want) + (!s && s.error() == want);
  }
  report("MariaDB errors (db_query and db_run_script)", agree, int(statements.size() * 2));
}

TEST_F(MyOracle, BinaryKeysAndValuesWrittenBack) { binary_round_trip(); }
TEST_F(PgOracle, BinaryKeysAndValuesWrittenBack) { binary_round_trip(); }
TEST_F(MyOracle, CsvReadBackByPython) { csv_read_back(); }
TEST_F(PgOracle, CsvReadBackByPython) { csv_read_back(); }

// An MD5 login on this machine signs in as psql signs in, over TCP and the
// Unix socket; a peer taken for one off this machine is refused it unless the
// link is encrypted.
TEST_F(PgOracle, Md5SignInsAsPsqlMakesThem) {
  auto md5 = dbtest::env("QUORIN_TEST_PG_MD5_USER");
  auto socket = dbtest::env("QUORIN_TEST_PG_SOCKET_DIR");
  if (!md5 || !socket) GTEST_SKIP() << "the rig made no MD5 login";
  int agree = 0, total = 0;
  // The second host is the socket's directory, which psql takes as a host and connects to over the
  // Unix socket.
  for (const std::string& host : {srv.host, *socket}) {
    for (const char* sslmode : {"disable", "prefer"}) {
      const Ran r = psql("SELECT current_user", host, *md5, sslmode);
      // The connection reads PGSSLMODE from this process's environment, while psql gets it in its
      // own. It is unset right after the connect so that it does not reach later connections.
      setenv("PGSSLMODE", sslmode, 1);
      auto c = run(db::db_connect(st, "md5", "postgresql", host, srv.port, srv.database, *md5, srv.password));
      unsetenv("PGSSLMODE");
      EXPECT_TRUE(c) << host << " " << sslmode << ": " << (c ? "" : c.error());
      // A placeholder that no login matches, so a failed connect or query cannot agree with what
      // psql printed.
      std::string who = "(none)";
      if (c) {
        auto q = run(dbtest::query(st, "md5", "SELECT current_user AS u"));
        if (q) who = q->rows[0]["u"].get<std::string>();
      }
      ++total;
      agree += r.status == 0 && r.out == who + "\n";
      // Closed in each round because the next one opens a session under the same id.
      run(db::db_close(st, "md5"));
    }
  }
  report("PostgreSQL MD5 sign-ins on this machine", agree, total);
  db::Limits remote;
  // With this off, a server on this machine is treated like one elsewhere, so the rule for remote
  // peers can be tested without a second machine.
  remote.loopback_passwords = false;
  remote.acquire_timeout = std::chrono::seconds(5);
  for (const char* sslmode : {"disable", "prefer"}) {
    setenv("PGSSLMODE", sslmode, 1);
    auto c =
        run(db::db_connect(st, "remote", "postgresql", srv.host, srv.port, srv.database, *md5, srv.password, remote));
    unsetenv("PGSSLMODE");
    // With TLS off the sign-in must be refused by the client's own rule, and the text checked is
    // that rule's. With "prefer" the link is encrypted if the server offers it, and the same login
    // goes through.
    if (std::string(sslmode) == "disable") {
      ASSERT_FALSE(c);
      EXPECT_NE(c.error().find("TLS olmadan MD5"), std::string::npos) << c.error();
    } else {
      EXPECT_TRUE(c) << c.error();
    }
    run(db::db_close(st, "remote"));
  }
}

// MySQL's native password by the same rule: plain on this machine, over TLS
// anywhere, refused off TLS to a peer taken for one off this machine.
TEST_F(MyOracle, NativePasswordByTheSameRule) {
  // Shows first that the server accepts this login, so the refusal below comes from the client's
  // rule and not from a wrong password.
  const Ran r = own("SELECT CURRENT_USER()");
  EXPECT_EQ(r.status, 0) << r.err;
  db::Limits remote;
  remote.loopback_passwords = false;
  remote.acquire_timeout = std::chrono::seconds(5);
  auto plain =
      run(db::db_connect(st, "remote", "mysql", srv.host, srv.port, srv.database, srv.user, srv.password, remote));
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().find("TLS olmadan"), std::string::npos) << plain.error();
  auto tls_port = dbtest::env("QUORIN_TEST_MYSQL_TLS_PORT");
  if (!tls_port) GTEST_SKIP() << "QUORIN_TEST_MYSQL_TLS_PORT not set";
  // The same login and the same limits as the refused one, only on the port that offers TLS, so
  // encryption is what makes the difference.
  auto tls = run(db::db_connect(st, "remote", "mysql", srv.host, std::uint16_t(std::stoi(*tls_port)), srv.database,
                                srv.user, srv.password, remote));
  EXPECT_TRUE(tls) << tls.error();
}

}  // namespace
