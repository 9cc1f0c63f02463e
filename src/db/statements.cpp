// Reads, writes and scripts; the free-query, table-page and script commands.
#include <charconv>
#include <cstring>

#include "core/json_text.h"
#include "db/result_text.h"
#include "db/session.h"

namespace db {

namespace {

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

const char* const kRowWrapper = "SELECT to_json(_q)::text AS _row FROM (";

core::Result<void> pg_read(PgConnection& k, const std::string& sql, std::size_t cap, const ReadOptions& opt,
                           ResultText& out, std::uint64_t& count) {
  std::size_t used = 0;
  const std::string text = opt.plain ? sql : kRowWrapper + sql + ") _q";
  return k.each_row(text, [&](const PGresult* res) {
    ++count;
    if (out.row_count() >= opt.keep) return true;
    const int n = PQnfields(res);
    if (opt.plain) {
      if (out.row_count() == 0) {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.emplace_back(PQfname(res, i));
        out.plan_cells(names);
      }
      for (int i = 0; i < n; ++i) used += std::size_t(PQgetlength(res, 0, i));
      out.cells_row([&](std::size_t i) {
        const int c = int(i);
        return PQgetisnull(res, 0, c)
                   ? core::Json(nullptr)
                   : core::Json(std::string(PQgetvalue(res, 0, c), std::size_t(PQgetlength(res, 0, c))));
      });
    } else if (n > 0) {
      const std::size_t len = std::size_t(PQgetlength(res, 0, 0));
      used += len;
      out.json_row(std::string_view(PQgetvalue(res, 0, 0), PQgetisnull(res, 0, 0) ? 0 : len));
    }
    return used <= cap;
  });
}

// One read statement as the free query and the table page run it.
asio::awaitable<core::Result<ResultText>> select_text(const Conn& c, const std::string& sql) {
  const std::size_t cap = c.pool()->limits().result_cap;
  const bool mysql = c.is_mysql();
  const std::string wrapped = mysql ? sql : kRowWrapper + sql + ") _q";
  co_return co_await with_connection(c, [&](Connection& k) -> core::Result<ResultText> {
    ResultText out(cap + cap / 4);
    auto r = mysql ? my(k).select(sql, cap, out)
                   : pg(k).stream(wrapped, cap, [&](std::string_view text) { out.json_row(text); });
    if (!r) return std::move(r).take_error();
    return out;
  });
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
    ResultText rows(cap + cap / 4);
    std::uint64_t count = 0;
    auto r = mysql ? my(k).select(sql, cap, rows, opt.keep, &count) : pg_read(pg(k), sql, cap, opt, rows, count);
    core::Result<CountedRows> out = CountedRows{};
    if (r)
      out = CountedRows{std::move(rows).record(), count};
    else
      out = std::move(r).take_error();
    if (opt.read_only) end_read_only(k, mysql);
    return out;
  });
}

asio::awaitable<core::Result<QueryResult>> run_select(const Conn& c, const std::string& sql) {
  auto r = co_await select_text(c, sql);
  if (!r) co_return std::move(r).take_error();
  co_return std::move(*r).record();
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

asio::awaitable<core::Result<core::Json>> db_query_answer(DbState& st, const std::string& id,
                                                          const std::string& sql) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  const std::string norm = normalize_sql(sql);
  if (is_read_text(norm)) {
    auto r = co_await select_text(*c, norm);
    if (!r) co_return std::move(r).take_error();
    co_return std::move(*r).finish(std::nullopt, std::nullopt);
  }
  auto n = co_await exec(*c, norm);
  if (!n) co_return std::move(n).take_error();
  QueryResult out;
  out.affected = *n;
  co_return to_json(std::move(out));
}

asio::awaitable<core::Result<core::Json>> db_table_rows_answer(DbState& st, const std::string& id,
                                                               const std::string& schema, const std::string& table,
                                                               std::int64_t limit, std::int64_t offset) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  const std::string name = ident(c->dialect(), schema) + "." + ident(c->dialect(), table);
  auto page = co_await select_text(*c, "SELECT * FROM " + name + " LIMIT " + std::to_string(limit) + " OFFSET " +
                                           std::to_string(offset));
  if (!page) co_return std::move(page).take_error();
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
  co_return std::move(*page).finish(std::nullopt, total);
}

asio::awaitable<core::Result<QueryResult>> db_query(DbState& st, const std::string& id, const std::string& sql) {
  auto r = co_await db_query_answer(st, id, sql);
  if (!r) co_return std::move(r).take_error();
  co_return read_query_result(std::move(*r));
}

asio::awaitable<core::Result<QueryResult>> db_table_rows(DbState& st, const std::string& id,
                                                         const std::string& schema, const std::string& table,
                                                         std::int64_t limit, std::int64_t offset) {
  auto r = co_await db_table_rows_answer(st, id, schema, table, limit, offset);
  if (!r) co_return std::move(r).take_error();
  co_return read_query_result(std::move(*r));
}

asio::awaitable<core::Result<std::uint64_t>> db_run_script(DbState& st, const std::string& id,
                                                           const std::string& sql) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  co_return co_await exec_script(*c, sql);
}

}  // namespace db
