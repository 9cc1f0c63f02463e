// Catalog listings from information_schema.
#include <charconv>

#include "db/session.h"

namespace db {

namespace {

// The schema test is literal: LIKE 'pg_%' would also hide "pgdata" ('_' is a wildcard).
constexpr const char* kPgSchemas =
    "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN "
    "('pg_catalog','information_schema') AND left(schema_name, 3) <> 'pg_' ORDER BY schema_name";
constexpr const char* kMySchemas =
    "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN "
    "('information_schema','mysql','performance_schema','sys') ORDER BY schema_name";
constexpr const char* kPgTables =
    "SELECT table_schema, table_name FROM information_schema.tables WHERE table_schema NOT IN "
    "('pg_catalog','information_schema') AND table_type='BASE TABLE' ORDER BY table_schema, table_name";
constexpr const char* kMyTables =
    "SELECT table_schema, table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND "
    "table_type='BASE TABLE' ORDER BY table_name";
// A key column is one that a PRIMARY KEY constraint of this very table lists.
constexpr const char* kPgColumns =
    "SELECT c.column_name, c.data_type, c.is_nullable, c.column_default, EXISTS (SELECT 1 FROM "
    "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON "
    "tc.constraint_name=kcu.constraint_name AND tc.table_schema=kcu.table_schema AND "
    "tc.table_name=kcu.table_name WHERE tc.constraint_type='PRIMARY KEY' AND tc.table_schema=c.table_schema "
    "AND tc.table_name=c.table_name AND kcu.column_name=c.column_name) AS is_pk FROM "
    "information_schema.columns c WHERE c.table_schema=$1 AND c.table_name=$2 ORDER BY c.ordinal_position";
constexpr const char* kMyColumns =
    "SELECT column_name, data_type, is_nullable, column_default, IF(column_key='PRI',1,0) AS is_pk FROM "
    "information_schema.columns WHERE table_schema=? AND table_name=? ORDER BY ordinal_position";

const std::vector<std::string> kNoParams;

asio::awaitable<core::Result<TextRows>> catalog(const Conn& c, const char* pg_sql, const char* my_sql,
                                                const std::vector<std::string>& params) {
  const bool mysql = c.is_mysql();
  co_return co_await with_connection(c, [&](Connection& k) {
    return mysql ? my(k).rows(my_sql, params) : pg(k).rows(pg_sql, params);
  });
}

core::Result<std::string> text_at(const std::vector<std::optional<std::string>>& row, std::size_t i) {
  if (i >= row.size()) return core::fail("no column found for name: {}", i);
  if (!row[i]) return core::fail("error occurred while decoding column {}: unexpected null; try decoding as an `Option`", i);
  return *row[i];
}

}  // namespace

asio::awaitable<core::Result<std::vector<std::string>>> db_schemas(DbState& st, const std::string& id) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  auto rows = co_await catalog(*c, kPgSchemas, kMySchemas, kNoParams);
  if (!rows) co_return std::move(rows).take_error();
  std::vector<std::string> out;
  for (const auto& r : *rows) {
    auto t = text_at(r, 0);
    if (!t) co_return std::move(t).take_error();
    out.push_back(std::move(*t));
  }
  co_return out;
}

asio::awaitable<core::Result<std::vector<TableInfo>>> db_tables(DbState& st, const std::string& id) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  auto rows = co_await catalog(*c, kPgTables, kMyTables, kNoParams);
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
                                                                  const std::string& schema,
                                                                  const std::string& table) {
  auto conn = get_conn(st, id);
  if (!conn) co_return std::move(conn).take_error();
  const bool mysql = conn->is_mysql();
  const std::vector<std::string> params{schema, table};
  auto rows = co_await catalog(*conn, kPgColumns, kMyColumns, params);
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
    auto pk = text_at(r, 4);
    if (!pk) co_return std::move(pk).take_error();
    ci.name = std::move(*name);
    ci.data_type = std::move(*type);
    ci.nullable = *nullable == "YES";
    ci.default_ = r.size() > 3 ? r[3] : std::nullopt;
    if (mysql) {
      std::int64_t v = 0;
      std::from_chars(pk->data(), pk->data() + pk->size(), v);
      ci.is_pk = v != 0;
    } else {
      ci.is_pk = *pk == "t";
    }
    out.push_back(std::move(ci));
  }
  co_return out;
}

}  // namespace db
