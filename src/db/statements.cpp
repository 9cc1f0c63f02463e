// Reads, writes and scripts; the free-query, table-page and script commands.
#include <charconv>
#include <cstring>

#include "db/row_json.h"
#include "db/session.h"

namespace db {

namespace {

QueryResult pg_rows_to_result(std::vector<core::Json>&& values) {
  QueryResult out;
  auto& rows = out.rows.get_ref<core::Json::array_t&>();
  rows = std::move(values);
  for (const auto& v : rows)
    if (v.is_object() && !v.empty()) {
      for (auto it = v.begin(); it != v.end(); ++it) out.columns.push_back(it.key());
      break;
    }
  return out;
}

// The connection's read-only transaction ends whatever happened; a session that
// cannot prove it left the transaction is not lent again.
void end_read_only(Connection& k, bool mysql) {
  if (k.broken()) return;
  if (mysql) {
    auto& m = my(k);
    if (!m.script("ROLLBACK") || m.in_transaction()) m.give_up();
  } else {
    auto& p = pg(k);
    if (!p.script("ROLLBACK") || p.in_transaction()) p.give_up();
  }
}

core::Result<CountedRows> pg_read(PgConnection& k, const std::string& sql, std::size_t cap, const ReadOptions& opt) {
  CountedRows out;
  std::vector<core::Json> kept;
  std::size_t used = 0;
  const std::string text = opt.plain ? sql : "SELECT to_json(_q)::text AS _row FROM (" + sql + ") _q";
  auto r = k.each_row(text, [&](const PGresult* res) {
    ++out.row_count;
    if (kept.size() >= opt.keep) return true;
    const int n = PQnfields(res);
    if (opt.plain) {
      core::Json row = core::Json::object();
      for (int i = 0; i < n; ++i) {
        const std::size_t len = std::size_t(PQgetlength(res, 0, i));
        used += len;
        row[PQfname(res, i)] =
            PQgetisnull(res, 0, i) ? core::Json(nullptr) : core::Json(std::string(PQgetvalue(res, 0, i), len));
      }
      kept.push_back(std::move(row));
    } else if (n > 0) {
      const std::size_t len = std::size_t(PQgetlength(res, 0, 0));
      used += len;
      auto v = read_row_json(std::string_view(PQgetvalue(res, 0, 0), PQgetisnull(res, 0, 0) ? 0 : len));
      kept.push_back(v ? std::move(*v) : core::Json(nullptr));
    }
    return used <= cap;
  });
  if (!r) return std::move(r).take_error();
  out.result = pg_rows_to_result(std::move(kept));
  return out;
}

}  // namespace

std::string normalize_sql(std::string_view sql) {
  std::string_view text = trim_space(sql);
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);
  return std::string(trim_space(text));
}

bool is_read_text(std::string_view sql) {
  std::string lower;
  for (std::size_t i = 0; i < sql.size() && i < 8; ++i) {
    char c = sql[i];
    lower.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  }
  for (const char* w : {"select", "with", "table", "values", "show", "describe"})
    if (std::string_view(lower).substr(0, std::strlen(w)) == w) return true;
  return false;
}

asio::awaitable<core::Result<CountedRows>> read_rows(const Conn& c, const std::string& sql, ReadOptions opt) {
  const std::size_t cap = c.pool()->limits().result_cap;
  const bool mysql = c.is_mysql();
  co_return co_await with_connection(c, [&](Connection& k) -> core::Result<CountedRows> {
    if (opt.read_only) {
      std::string begin = mysql ? "START TRANSACTION READ ONLY" : "BEGIN READ ONLY";
      if (!mysql && opt.statement_timeout.count() > 0)
        begin += "; SET LOCAL statement_timeout = " + std::to_string(opt.statement_timeout.count());
      auto begun = mysql ? my(k).script(begin) : pg(k).script(begin);
      if (!begun) return std::move(begun).take_error();
    }
    core::Result<CountedRows> out = CountedRows{};
    if (mysql) {
      auto q = my(k).select(sql, cap, opt.keep, &out->row_count);
      if (q)
        out->result = std::move(*q);
      else
        out = std::move(q).take_error();
    } else {
      out = pg_read(pg(k), sql, cap, opt);
    }
    if (opt.read_only) end_read_only(k, mysql);
    return out;
  });
}

asio::awaitable<core::Result<QueryResult>> run_select(const Conn& c, const std::string& sql) {
  const std::size_t cap = c.pool()->limits().result_cap;
  if (c.is_mysql()) co_return co_await with_connection(c, [&](Connection& k) { return my(k).select(sql, cap); });
  const std::string wrapped = "SELECT to_json(_q)::text AS _row FROM (" + sql + ") _q";
  co_return co_await with_connection(c, [&](Connection& k) -> core::Result<QueryResult> {
    std::vector<core::Json> values;
    auto r = pg(k).stream(wrapped, cap, [&](std::string_view text) {
      auto v = read_row_json(text);
      values.push_back(v ? std::move(*v) : core::Json(nullptr));
    });
    if (!r) return std::move(r).take_error();
    return pg_rows_to_result(std::move(values));
  });
}

asio::awaitable<core::Result<std::uint64_t>> exec(const Conn& c, const std::string& sql) {
  const bool mysql = c.is_mysql();
  co_return co_await with_connection(c, [&](Connection& k) { return mysql ? my(k).exec(sql) : pg(k).exec(sql); });
}

asio::awaitable<core::Result<std::uint64_t>> exec_script(const Conn& c, const std::string& sql) {
  const bool mysql = c.is_mysql();
  co_return co_await with_connection(c,
                                     [&](Connection& k) { return mysql ? my(k).script(sql) : pg(k).script(sql); });
}

asio::awaitable<core::Result<QueryResult>> db_query(DbState& st, const std::string& id, const std::string& sql) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  const std::string norm = normalize_sql(sql);
  if (is_read_text(norm)) co_return co_await run_select(*c, norm);
  auto n = co_await exec(*c, norm);
  if (!n) co_return std::move(n).take_error();
  QueryResult out;
  out.affected = *n;
  co_return out;
}

asio::awaitable<core::Result<QueryResult>> db_table_rows(DbState& st, const std::string& id,
                                                         const std::string& schema, const std::string& table,
                                                         std::int64_t limit, std::int64_t offset) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  const std::string name = ident(c->dialect(), schema) + "." + ident(c->dialect(), table);
  auto page = co_await run_select(*c, "SELECT * FROM " + name + " LIMIT " + std::to_string(limit) + " OFFSET " +
                                          std::to_string(offset));
  if (!page) co_return page;
  const bool mysql = c->is_mysql();
  const std::string count_sql = "SELECT count(*) FROM " + name;
  auto rows = co_await with_connection(*c, [&](Connection& k) {
    return mysql ? my(k).rows(count_sql, {}) : pg(k).rows(count_sql, {});
  });
  if (!rows) co_return std::move(rows).take_error();
  std::int64_t total = 0;
  if (rows->empty() || rows->front().empty() || !rows->front()[0])
    co_return core::fail("encountered unexpected or invalid data: count(*) answered no value");
  const std::string& t = *rows->front()[0];
  std::from_chars(t.data(), t.data() + t.size(), total);
  page->total = total;
  co_return page;
}

asio::awaitable<core::Result<std::uint64_t>> db_run_script(DbState& st, const std::string& id,
                                                           const std::string& sql) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  co_return co_await exec_script(*c, sql);
}

}  // namespace db
