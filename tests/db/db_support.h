// Shared by the SQL client's tests: running coroutines to completion, the test
// servers' coordinates from the environment, and sessions on them.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime.h"
#include "db/db.h"
#include "db/result_text.h"

namespace dbtest {

template <class T>
asio::awaitable<void> deliver(asio::awaitable<T> a, std::promise<T>* p) {
  try {
    p->set_value(co_await std::move(a));
  } catch (...) {
    p->set_exception(std::current_exception());
  }
}
inline asio::awaitable<void> deliver(asio::awaitable<void> a, std::promise<void>* p) {
  try {
    co_await std::move(a);
    p->set_value();
  } catch (...) {
    p->set_exception(std::current_exception());
  }
}

// Runs a coroutine on the runtime and waits for its outcome.
template <class T>
T run(asio::awaitable<T> a) {
  std::promise<T> p;
  auto f = p.get_future();
  asio::co_spawn(core::runtime().executor(), deliver(std::move(a), &p), asio::detached);
  return f.get();
}

// The db_query and db_table_rows answers read back as records.
inline asio::awaitable<core::Result<db::QueryResult>> query(db::DbState& st, const std::string& id,
                                                            const std::string& sql) {
  auto r = co_await db::db_query_answer(st, id, sql);
  if (!r) co_return std::move(r).take_error();
  co_return db::read_query_result(std::move(*r));
}
inline asio::awaitable<core::Result<db::QueryResult>> table_rows(db::DbState& st, const std::string& id,
                                                                 const std::string& schema, const std::string& table,
                                                                 std::int64_t limit, std::int64_t offset) {
  auto r = co_await db::db_table_rows_answer(st, id, schema, table, limit, offset);
  if (!r) co_return std::move(r).take_error();
  co_return db::read_query_result(std::move(*r));
}

struct Server {
  std::string host, user, password, database;
  std::uint16_t port = 0;
  std::string type;  // dbType for db_connect
};

inline std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// The server of a prefix ("PG" or "MYSQL"), none when the rig did not start it.
inline std::optional<Server> server(const std::string& prefix) {
  auto host = env(("QUORIN_TEST_" + prefix + "_HOST").c_str());
  auto port = env(("QUORIN_TEST_" + prefix + "_PORT").c_str());
  if (!host || !port) return std::nullopt;
  Server s;
  s.host = *host;
  s.port = static_cast<std::uint16_t>(std::stoi(*port));
  s.user = env(("QUORIN_TEST_" + prefix + "_USER").c_str()).value_or("");
  s.password = env(("QUORIN_TEST_" + prefix + "_PASSWORD").c_str()).value_or("");
  s.database = env(("QUORIN_TEST_" + prefix + "_DATABASE").c_str()).value_or("");
  s.type = prefix == "PG" ? "postgresql" : "mysql";
  return s;
}

inline core::Result<void> connect(db::DbState& st, const std::string& id, const Server& s, db::Limits l = {}) {
  return run(db::db_connect(st, id, s.type, s.host, s.port, s.database, s.user, s.password, l));
}

// One test server's fixture: a session "s" on it (the test skips when the rig did
// not start the server), a scratch area made afresh around each test, and the
// script and query helpers on any session.
class ServerTest : public ::testing::Test {
 protected:
  struct Setup {
    std::string prefix;                 // of the QUORIN_TEST_* variables: "PG" or "MYSQL"
    std::string rig;                    // the tests/servers script that starts it
    std::string fresh;                  // makes the scratch area (after removing an old one)
    std::string drop;                   // removes it
    std::vector<std::string> sessions;  // every id the tests open, closed at the end
  };
  explicit ServerTest(Setup setup) : setup_(std::move(setup)) {}

  void SetUp() override {
    auto s = server(setup_.prefix);
    if (!s)
      GTEST_SKIP() << "QUORIN_TEST_" << setup_.prefix << "_* not set (tests/servers/" << setup_.rig << " not started)";
    srv = *s;
    auto r = connect(st, "s", srv);
    ASSERT_TRUE(r) << r.error();
    script(setup_.fresh);
  }
  void TearDown() override {
    if (st.size()) script(setup_.drop);
    for (const auto& id : setup_.sessions) run(db::db_close(st, id));
  }

  std::uint64_t script(const std::string& sql, const std::string& id = "s") {
    auto r = run(db::db_run_script(st, id, sql));
    EXPECT_TRUE(r) << sql << ": " << r.error();
    return r ? *r : 0;
  }
  db::QueryResult query(const std::string& sql, const std::string& id = "s") {
    auto r = run(dbtest::query(st, id, sql));
    EXPECT_TRUE(r) << sql << ": " << r.error();
    return r ? std::move(*r) : db::QueryResult{};
  }
  std::string query_error(const std::string& sql, const std::string& id = "s") {
    auto r = run(dbtest::query(st, id, sql));
    EXPECT_FALSE(r) << sql;
    return r ? "" : r.error();
  }

  // The assistant's guarded reads on a session "one" of one connection: the rows
  // kept and the count of all, each of `writes` refused inside the read-only
  // transaction (the error holding `refusal`), and the connection out of the
  // transaction afterwards (a write goes through, the sequence t.gs unmoved).
  void check_guarded_reads(const std::string& one_to_five, const std::vector<std::string>& writes,
                           const std::string& refusal, const std::string& nextval) {
    ASSERT_TRUE(connect(st, "one", srv, db::Limits{1}));
    script("CREATE TABLE t.g (n int); CREATE SEQUENCE t.gs");
    auto c = db::get_conn(st, "one");
    ASSERT_TRUE(c);
    db::ReadOptions ro;
    ro.read_only = true;
    ro.keep = 2;
    auto rows = run(db::read_rows(*c, one_to_five, ro));
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->row_count, 5u);
    EXPECT_EQ(rows->result.rows.dump(), R"([{"n":1},{"n":2}])");
    EXPECT_EQ(rows->result.columns, std::vector<std::string>{"n"});
    for (const auto& w : writes) {
      auto refused = run(db::read_rows(*c, w, ro));
      ASSERT_FALSE(refused) << w;
      EXPECT_NE(refused.error().find(refusal), std::string::npos) << w << ": " << refused.error();
    }
    EXPECT_EQ(script("INSERT INTO t.g VALUES (1)", "one"), 1u);
    EXPECT_EQ(query(nextval, "one").rows.dump(), R"([{"v":1}])");
  }

  Server srv;
  db::DbState st;

 private:
  Setup setup_;
};

#define DB_REQUIRE_SERVER(var, prefix)                                                            \
  auto var##_opt = dbtest::server(prefix);                                                        \
  if (!var##_opt) GTEST_SKIP() << "QUORIN_TEST_" prefix "_* not set (tests/servers not started)"; \
  const dbtest::Server& var = *var##_opt

}  // namespace dbtest
