#include "db/commands.h"

#include "db/db.h"

namespace core {
// A ColumnDef element of `columns`: an object or a five-element array.
template <>
struct Decoder<db::ColumnDef, void> {
  static Result<db::ColumnDef> decode(const Json& j) { return db::read_column_def(j); }
};
}  // namespace core

namespace db::cmd {

namespace {

using core::Arg;
using core::Json;
using core::JsonObject;
using core::Opt;
using Answer = asio::awaitable<core::Result<Json>>;

DbState& state(core::Call& c) { return *c.state<DbState>(); }

template <class T>
core::Result<Json> answer(core::Result<T> r) {
  if (!r) return std::move(r).take_error();
  if constexpr (std::is_same_v<T, QueryResult>)
    return to_json(std::move(*r));
  else
    return Json(std::move(*r));
}
core::Result<Json> answer(core::Result<void> r) { return core::to_result(std::move(r)); }

}  // namespace

Answer db_connect(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Opt<std::string>{"dbType"}, Arg<std::string>{"host"},
                  Arg<std::uint16_t>{"port"}, Arg<std::string>{"database"}, Arg<std::string>{"username"},
                  Opt<std::string>{"password"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, type, host, port, database, user, password] = *a;
  co_return answer(co_await db::db_connect(state(c), id, type, host, port, database, user, password));
}

Answer db_close(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"});
  if (!a) co_return std::move(a).take_error();
  co_await db::db_close(state(c), std::get<0>(*a));
  co_return Json(nullptr);
}

Answer db_query(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"sql"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, sql] = *a;
  co_return answer(co_await db::db_query_answer(state(c), id, sql));
}

Answer db_table_rows(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"schema"}, Arg<std::string>{"table"},
                  Arg<std::int64_t>{"limit"}, Arg<std::int64_t>{"offset"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, schema, table, limit, offset] = *a;
  co_return answer(co_await db::db_table_rows_answer(state(c), id, schema, table, limit, offset));
}

Answer db_run_script(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"sql"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, sql] = *a;
  co_return answer(co_await db::db_run_script(state(c), id, sql));
}

Answer db_schemas(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"});
  if (!a) co_return std::move(a).take_error();
  co_return answer(co_await db::db_schemas(state(c), std::get<0>(*a)));
}

Answer db_tables(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"});
  if (!a) co_return std::move(a).take_error();
  co_return answer(co_await db::db_tables(state(c), std::get<0>(*a)));
}

Answer db_columns(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"schema"}, Arg<std::string>{"table"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, schema, table] = *a;
  co_return answer(co_await db::db_columns(state(c), id, schema, table));
}

Answer db_insert(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"schema"}, Arg<std::string>{"table"},
                  Arg<JsonObject>{"values"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, schema, table, values] = *a;
  co_return answer(co_await db::db_insert(state(c), id, schema, table, values.value));
}

Answer db_update(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"schema"}, Arg<std::string>{"table"},
                  Arg<JsonObject>{"pk"}, Arg<JsonObject>{"values"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, schema, table, pk, values] = *a;
  co_return answer(co_await db::db_update(state(c), id, schema, table, pk.value, values.value));
}

Answer db_delete(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"schema"}, Arg<std::string>{"table"},
                  Arg<JsonObject>{"pk"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, schema, table, pk] = *a;
  co_return answer(co_await db::db_delete(state(c), id, schema, table, pk.value));
}

Answer db_create_database(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"name"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, name] = *a;
  co_return answer(co_await db::db_create_database(state(c), id, name));
}

Answer db_create_schema(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"name"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, name] = *a;
  co_return answer(co_await db::db_create_schema(state(c), id, name));
}

Answer db_create_table(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"schema"}, Arg<std::string>{"table"},
                  Arg<std::vector<ColumnDef>>{"columns"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, schema, table, columns] = *a;
  co_return answer(co_await db::db_create_table(state(c), id, schema, table, columns));
}

Answer db_drop_table(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"schema"}, Arg<std::string>{"table"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, schema, table] = *a;
  co_return answer(co_await db::db_drop_table(state(c), id, schema, table));
}

Answer db_drop_schema(core::Call& c) {
  auto a = c.args(Arg<std::string>{"sessionId"}, Arg<std::string>{"name"}, Arg<bool>{"cascade"});
  if (!a) co_return std::move(a).take_error();
  auto& [id, name, cascade] = *a;
  co_return answer(co_await db::db_drop_schema(state(c), id, name, cascade));
}

}  // namespace db::cmd
