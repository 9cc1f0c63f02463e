// Creation and removal of databases, schemas and tables.
#include <functional>

#include "db/session.h"

namespace db {

namespace {

asio::awaitable<core::Result<void>> run_built(DbState& st, const std::string& id,
                                              const std::function<std::string(Dialect)>& build) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  auto n = co_await exec(*c, build(c->dialect()));
  if (!n) co_return std::move(n).take_error();
  co_return core::Result<void>{};
}

}  // namespace

asio::awaitable<core::Result<void>> db_create_database(DbState& st, const std::string& id, const std::string& name) {
  co_return co_await run_built(st, id, [&](Dialect d) { return "CREATE DATABASE " + ident(d, name); });
}

asio::awaitable<core::Result<void>> db_create_schema(DbState& st, const std::string& id, const std::string& name) {
  co_return co_await run_built(st, id, [&](Dialect d) { return "CREATE SCHEMA " + ident(d, name); });
}

asio::awaitable<core::Result<void>> db_drop_table(DbState& st, const std::string& id, const std::string& schema,
                                                  const std::string& table) {
  co_return co_await run_built(st, id,
                               [&](Dialect d) { return "DROP TABLE " + ident(d, schema) + "." + ident(d, table); });
}

asio::awaitable<core::Result<void>> db_drop_schema(DbState& st, const std::string& id, const std::string& name,
                                                   bool cascade) {
  co_return co_await run_built(st, id, [&](Dialect d) {
    return "DROP SCHEMA " + ident(d, name) + (cascade && d == Dialect::postgres ? " CASCADE" : "");
  });
}

asio::awaitable<core::Result<void>> db_create_table(DbState& st, const std::string& id, const std::string& schema,
                                                    const std::string& table, const std::vector<ColumnDef>& columns) {
  if (columns.empty()) co_return core::fail("En az bir kolon gerekli");
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  const Dialect d = c->dialect();
  std::vector<std::string> defs, keys;
  for (const auto& col : columns) {
    if (trim_space(col.name).empty() || trim_space(col.dataType).empty())
      co_return core::fail("Kolon adı ve tipi gerekli");
    std::string def = ident(d, col.name) + " " + col.dataType;
    if (!col.nullable) def += " NOT NULL";
    if (col.default_ && !trim_space(*col.default_).empty()) def += " DEFAULT " + *col.default_;
    defs.push_back(std::move(def));
    if (col.isPk) keys.push_back(ident(d, col.name));
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
    return out;
  };
  if (!keys.empty()) defs.push_back("PRIMARY KEY (" + join(keys) + ")");
  auto n = co_await exec(*c, "CREATE TABLE " + ident(d, schema) + "." + ident(d, table) + " (" + join(defs) + ")");
  if (!n) co_return std::move(n).take_error();
  co_return core::Result<void>{};
}

}  // namespace db
