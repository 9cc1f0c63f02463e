// Creation and removal of databases, schemas and tables.
#include <functional>

#include "db/session.h"

namespace db {

namespace {

// Finds the connection first, because the SQL text depends on its dialect, then builds and runs
// the statement. The affected-row count is dropped; callers learn only success or the error.
asio::awaitable<core::Result<void>> run_built(DbState& st, const std::string& id,
                                              const std::function<std::string(const SqlDialect&)>& build) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  // The built string is a temporary that lives until the whole co_await expression ends, so exec
  // may take it by reference.
  auto n = co_await exec(*c, build(dialect_of(*c)));
  if (!n) co_return std::move(n).take_error();
  co_return core::Result<void>{};
}

}  // namespace

asio::awaitable<core::Result<void>> db_create_database(DbState& st, const std::string& id, const std::string& name) {
  co_return co_await run_built(st, id, [&](const SqlDialect& d) { return "CREATE DATABASE " + d.ident(name); });
}

asio::awaitable<core::Result<void>> db_create_schema(DbState& st, const std::string& id, const std::string& name) {
  co_return co_await run_built(st, id, [&](const SqlDialect& d) { return "CREATE SCHEMA " + d.ident(name); });
}

asio::awaitable<core::Result<void>> db_drop_table(DbState& st, const std::string& id, const std::string& schema,
                                                  const std::string& table) {
  co_return co_await run_built(st, id, [&](const SqlDialect& d) { return "DROP TABLE " + d.table(schema, table); });
}

asio::awaitable<core::Result<void>> db_drop_schema(DbState& st, const std::string& id, const std::string& name,
                                                   bool cascade) {
  // The dialect supplies its own cascade wording, added only on request.
  co_return co_await run_built(
      st, id, [&](const SqlDialect& d) { return "DROP SCHEMA " + d.ident(name) + (cascade ? d.cascade() : ""); });
}

asio::awaitable<core::Result<void>> db_create_table(DbState& st, const std::string& id, const std::string& schema,
                                                    const std::string& table, const std::vector<ColumnDef>& columns) {
  if (columns.empty()) co_return core::fail("En az bir kolon gerekli");
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  const SqlDialect& d = dialect_of(*c);
  std::vector<std::string> defs, keys;
  for (const auto& col : columns) {
    // Trimming serves only this blank check; the name and type are written below as they were
    // given.
    if (trim_space(col.name).empty() || trim_space(col.dataType).empty())
      co_return core::fail("Kolon adı ve tipi gerekli");
    std::string def = d.ident(col.name) + " " + col.dataType;
    if (!col.nullable) def += " NOT NULL";
    // A blank default counts as none, as DEFAULT with nothing after it would break the statement.
    if (col.default_ && !trim_space(*col.default_).empty()) def += " DEFAULT " + *col.default_;
    defs.push_back(std::move(def));
    // Key columns are gathered in column order for one table-level clause, because a composite key
    // cannot be declared column by column: keys a and b end up as a single PRIMARY KEY over both.
    if (col.isPk) keys.push_back(d.ident(col.name));
  }
  // An empty `out` marks the first item, which gets no comma before it.
  auto join = [](const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
  };
  // Joins the list as its last entry, after the column definitions; without key columns the clause
  // is left out.
  if (!keys.empty()) defs.push_back("PRIMARY KEY (" + join(keys) + ")");
  auto n = co_await exec(*c, "CREATE TABLE " + d.table(schema, table) + " (" + join(defs) + ")");
  if (!n) co_return std::move(n).take_error();
  co_return core::Result<void>{};
}

}  // namespace db
