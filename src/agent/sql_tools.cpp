// The SQL route and the database tools.
//
// A read job (no `write` true) passes the read guard (read_guard.cpp and its
// look into the catalog, stored_code.cpp) and then
// runs alone in a read-only transaction on its own connection, so whatever the
// text would write (EXPLAIN ANALYZE of a DELETE, nextval, a writing function) the
// server refuses; on PostgreSQL no statement of it outlasts the job's time-out.
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "agent/agent.h"
#include "core/runtime.h"
#include "db/db.h"

namespace agent {

namespace {

constexpr const char* kNotReadOnly = "Okuma işi yazma sorgusu içeriyor; onaylı yazma işi gerekiyor";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The engine name of a stored SQL connection: `type` as an integer, else
// `dbType`, else `type` as text (not the record's own "database"), else postgresql.
std::string engine_name(const Conn& c) {
  if (auto t = c.n("type")) return *t == 1 ? "mysql" : *t == 2 ? "sqlserver" : "postgresql";
  if (auto d = c.s("dbType")) return *d;
  if (auto t = c.s("type"); t && *t != "database") return *t;
  return "postgresql";
}

// The job's result: rows as arrays in column order, the count before the cap.
Json reshape(db::CountedRows&& r, std::size_t cap) {
  Json columns = Json::array();
  for (auto& c : r.result.columns) columns.push_back(c);
  Json rows = Json::array();
  for (const auto& row : r.result.rows) {
    Json a = Json::array();
    // Copied, not moved: MySQL may list one name twice.
    for (const auto& c : r.result.columns) {
      const Json* v = nullptr;
      if (row.is_object())
        if (auto it = row.find(c); it != row.end()) v = &*it;
      a.push_back(v ? *v : Json(nullptr));
    }
    rows.push_back(std::move(a));
  }
  Json out = Json::object();
  out["columns"] = std::move(columns);
  out["rows"] = std::move(rows);
  out["rowCount"] = r.row_count;
  out["truncated"] = r.row_count > cap;
  return out;
}

asio::awaitable<core::Result<Json>> db_query(const DbJob& job, const db::Conn& c) {
  auto query = arg_s(job.args, "query");
  if (!query) co_return core::fail("query yok");
  const bool write = job.args.is_object() && job.args.value("write", Json()) == Json(true);
  if (!write && !read_only_text(*query, job.mysql)) co_return core::fail(kNotReadOnly);
  if (!write) {
    auto stored = co_await reaches_stored_code(c, *query, job.mysql);
    if (!stored) co_return std::move(stored).take_error();
    if (*stored) co_return core::fail(kNotReadOnly);
  }
  const std::size_t cap =
      static_cast<std::size_t>(std::clamp<std::int64_t>(arg_n(job.args, "maxRows").value_or(200), 1, 5000));

  const std::string text = db::normalize_sql(*query);
  // EXPLAIN (and SHOW on PostgreSQL) answers rows of its own that no subquery can hold.
  const std::string head = lower(std::string_view(text).substr(0, 7));
  const bool plan = head.starts_with("explain") || (!job.mysql && head.starts_with("show"));
  if (write && !plan && !db::is_read_text(text)) {
    auto n = co_await db::exec(c, text);
    if (!n) co_return std::move(n).take_error();
    Json out = Json::object();
    out["columns"] = Json::array();
    out["rows"] = Json::array();
    out["rowCount"] = 0;
    out["truncated"] = false;
    out["affected"] = *n;
    co_return out;
  }
  db::ReadOptions opt;
  opt.keep = cap;
  opt.read_only = !write;
  opt.plain = plan && !job.mysql;
  // The server ends the statement itself should the job's own cancel not reach it;
  // later than the job's time-out, which answers first.
  opt.statement_timeout = std::chrono::seconds(job.timeout_s + 2);
  auto r = co_await db::read_rows(c, text, opt);
  if (!r) co_return std::move(r).take_error();
  co_return reshape(std::move(*r), cap);
}

asio::awaitable<core::Result<Json>> db_tables(db::DbState& st, const DbJob& job) {
  auto tables = co_await db::db_tables(st, job.session_id);
  if (!tables) co_return std::move(tables).take_error();
  Json list = Json::array();
  for (auto& t : *tables) list.push_back(Json{{"schema", t.schema}, {"name", t.name}, {"type", "table"}});
  co_return Json{{"tables", std::move(list)}};
}

asio::awaitable<core::Result<Json>> db_columns(db::DbState& st, const DbJob& job) {
  auto table = arg_s(job.args, "table");
  if (!table) co_return core::fail("table yok");
  auto schema = arg_s(job.args, "schema");
  if (!schema || schema->empty()) schema = job.mysql ? job.database : "public";
  auto cols = co_await db::db_columns(st, job.session_id, *schema, *table);
  if (!cols) co_return std::move(cols).take_error();
  Json list = Json::array();
  for (auto& c : *cols) {
    Json e = Json::object();
    e["name"] = c.name;
    e["type"] = c.data_type;
    e["nullable"] = c.nullable;
    e["default"] = c.default_ ? Json(*c.default_) : Json(nullptr);
    list.push_back(std::move(e));
  }
  co_return Json{{"columns", std::move(list)}};
}

// The pool closed, which cancels its running statement at the server; repeated
// for a while in case the statement was still on its way when a cancel went out.
asio::awaitable<void> stop_statements(db::Conn c, std::shared_ptr<std::atomic<bool>> ended) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  for (int i = 0; i < 10 && !ended->load(); ++i) {
    core::spawn(db::close_pool(c));
    t.expires_after(std::chrono::milliseconds(500));
    asio::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

asio::awaitable<core::Result<Json>> run_db(db::DbState& st, const DbJob& job) {
  const std::string& k = job.kind;
  if (k == "db_query") {
    auto c = db::get_conn(st, job.session_id);
    if (!c) co_return std::move(c).take_error();
    co_return co_await db_query(job, *c);
  }
  if (k == "db_tables") co_return co_await db_tables(st, job);
  if (k == "db_columns") co_return co_await db_columns(st, job);
  co_return core::fail("Bilinmeyen iş: {}", k);
}

asio::awaitable<core::Result<Json>> sql_route(const Env& env, const AgentJob& job) {
  auto conn = co_await get_conn(env, job.connectionId);
  if (!conn) co_return std::move(conn).take_error();
  const std::string engine = lower(engine_name(*conn));
  const bool mysql = engine.find("my") != std::string::npos || engine.find("maria") != std::string::npos;
  if (!mysql && (engine.find("sql server") != std::string::npos || engine.find("sqlserver") != std::string::npos ||
                 engine.find("mssql") != std::string::npos))
    co_return core::fail("SQL Server bu cihazda henüz desteklenmiyor");
  DbJob dj{job.kind, job.args, "agent-" + job.jobId, mysql, conn->s("database").value_or(""), timeout_of(job)};
  auto host = conn->s("host");
  if (!host) co_return core::fail("host yok");
  auto port = port_of(*conn, mysql ? 3306 : 5432);
  if (!port) co_return std::move(port).take_error();

  // Connected on a registry of the job's own, so the handle is exactly this
  // job's, then entered under "agent-{jobId}" for as long as the tool runs.
  db::DbState own;
  auto connected = co_await db::db_connect(own, dj.session_id, mysql ? "mysql" : "postgresql", *host, *port,
                                           dj.database, conn->s("username").value_or(""), conn->s("password"));
  if (!connected) co_return std::move(connected).take_error();
  db::Conn mine = *own.find(dj.session_id);
  env.db->put(dj.session_id, mine);

  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::optional<core::Result<Json>> r;
  {
    CancelScope scope(*env.cancel, [mine, ended] { core::spawn(stop_statements(mine, ended)); });
    r.emplace(co_await run_db(own, dj));
  }
  ended->store(true);
  // Only this job's entry goes; its pool closes whoever holds the key now.
  env.db->take_if(dj.session_id, mine);
  co_await db::close_pool(mine);
  co_return std::move(*r);
}

}  // namespace agent
