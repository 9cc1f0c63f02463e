// Catalog listings from information_schema.
#include "db/session.h"

namespace db {

namespace {

// Lives as long as the program, because catalog() is a coroutine that holds its parameters by
// reference across a suspension.
const std::vector<std::string> kNoParams;

// Runs one listing query on a connection, bounded by the pool's result_cap. The lambda captures by
// reference, which holds because this frame stays alive until the awaited call ends.
asio::awaitable<core::Result<TextRows>> catalog(const Conn& c, const char* sql,
                                                const std::vector<std::string>& params) {
  const std::size_t cap = c.pool()->limits().result_cap;
  co_return co_await with_connection(c, [&](Driver& k) { return k.rows(sql, params, cap); });
}

// Reads a cell that must be present and not NULL. In a row of two cells, index 2 fails as a
// missing column, while a NULL at index 1 fails as a decoding error.
core::Result<std::string> text_at(const std::vector<std::optional<std::string>>& row, std::size_t i) {
  if (i >= row.size()) return core::fail("no column found for name: {}", i);
  if (!row[i])
    return core::fail("error occurred while decoding column {}: unexpected null; try decoding as an `Option`", i);
  return *row[i];
}

}  // namespace

asio::awaitable<core::Result<std::vector<std::string>>> db_schemas(DbState& st, const std::string& id) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  auto rows = co_await catalog(*c, dialect_of(*c).schemas(), kNoParams);
  if (!rows) co_return std::move(rows).take_error();
  std::vector<std::string> out;
  for (const auto& r : *rows) {
    auto t = text_at(r, 0);
    if (!t) co_return std::move(t).take_error();
    out.push_back(std::move(*t));
  }
  co_return out;
}

// Expects the schema in column 0 and the table name in column 1. One unreadable cell fails the
// whole listing, so a caller never gets a partial one.
asio::awaitable<core::Result<std::vector<TableInfo>>> db_tables(DbState& st, const std::string& id) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  auto rows = co_await catalog(*c, dialect_of(*c).tables(), kNoParams);
  if (!rows) co_return std::move(rows).take_error();
  std::vector<TableInfo> out;
  for (const auto& r : *rows) {
    auto s = text_at(r, 0);
    if (!s) co_return std::move(s).take_error();
    auto n = text_at(r, 1);
    if (!n) co_return std::move(n).take_error();
    out.push_back(TableInfo{std::move(*s), std::move(*n)});
  }
  co_return out;
}

asio::awaitable<core::Result<std::vector<ColumnInfo>>> db_columns(DbState& st, const std::string& id,
                                                                  const std::string& schema, const std::string& table) {
  auto conn = get_conn(st, id);
  if (!conn) co_return std::move(conn).take_error();
  const SqlDialect& d = dialect_of(*conn);
  // The schema comes before the table, the order in which the dialect's columns() query must use
  // them. The vector is a local of this coroutine, so it outlives the await.
  const std::vector<std::string> params{schema, table};
  auto rows = co_await catalog(*conn, d.columns(), params);
  if (!rows) co_return std::move(rows).take_error();
  std::vector<ColumnInfo> out;
  for (const auto& r : *rows) {
    ColumnInfo ci;
    auto name = text_at(r, 0);
    if (!name) co_return std::move(name).take_error();
    auto type = text_at(r, 1);
    if (!type) co_return std::move(type).take_error();
    auto nullable = text_at(r, 2);
    if (!nullable) co_return std::move(nullable).take_error();
    // Column 4 is read out of turn because column 3, the default, may be NULL and so cannot go
    // through text_at.
    auto pk = text_at(r, 4);
    if (!pk) co_return std::move(pk).take_error();
    ci.name = std::move(*name);
    ci.data_type = std::move(*type);
    // Only the exact text "YES" counts as nullable.
    ci.nullable = *nullable == "YES";
    // A NULL default and a row too short to have one both end as no default.
    ci.default_ = r.size() > 3 ? r[3] : std::nullopt;
    // The dialect decides which text marks a key, so this loop stays the same for each database
    // type.
    ci.is_pk = d.is_key(*pk);
    out.push_back(std::move(ci));
  }
  co_return out;
}

}  // namespace db
