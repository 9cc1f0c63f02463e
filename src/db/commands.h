// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "core/call.h"
#include "db/db.h"

namespace core {
// A ColumnDef element of `columns`: an object or a five-element array.
template <>
struct Decoder<db::ColumnDef, void> {
  static Result<db::ColumnDef> decode(const Json& j) { return db::read_column_def(j); }
};
}  // namespace core

namespace db::cmd {

template <class T>
using Answer = asio::awaitable<core::Result<T>>;

Answer<std::uint64_t> db_run_script(core::Call& c, std::string id, std::string sql);
Answer<void> db_drop_schema(core::Call& c, std::string id, std::string name, bool cascade);
Answer<void> db_drop_table(core::Call& c, std::string id, std::string schema, std::string table);
Answer<void> db_create_table(core::Call& c, std::string id, std::string schema, std::string table,
                             std::vector<ColumnDef> columns);
Answer<void> db_create_schema(core::Call& c, std::string id, std::string name);
Answer<void> db_create_database(core::Call& c, std::string id, std::string name);
Answer<std::vector<std::string>> db_schemas(core::Call& c, std::string id);
Answer<void> db_close(core::Call& c, std::string id);
Answer<std::uint64_t> db_delete(core::Call& c, std::string id, std::string schema, std::string table,
                                core::JsonObject pk);
Answer<std::uint64_t> db_update(core::Call& c, std::string id, std::string schema, std::string table,
                                core::JsonObject pk, core::JsonObject values);
Answer<std::uint64_t> db_insert(core::Call& c, std::string id, std::string schema, std::string table,
                                core::JsonObject values);
Answer<core::As<QueryResult>> db_table_rows(core::Call& c, std::string id, std::string schema, std::string table,
                                            std::int64_t limit, std::int64_t offset);
Answer<core::As<ShownResult>> db_query(core::Call& c, std::string id, std::string sql);
// The CSV text.
Answer<core::As<std::string>> db_table_csv(core::Call& c, std::string id, std::string schema, std::string table);
// The same CSV kept natively for a save the user is then asked about: the id
// db_export_write takes.
Answer<std::uint64_t> db_table_csv_keep(core::Call& c, std::string id, std::string schema, std::string table);
// Writes the CSV kept under `exportId` to `path`, which the calling window's
// save dialog must just have answered (a one-use grant); the file appears
// whole or not at all. No path: the user cancelled and the text is let go.
Answer<void> db_export_write(core::Call& c, std::uint64_t exportId, std::optional<std::string> path);
// The CSV of a result the page shows, from a raw body: the JSON of its columns,
// a line feed, the JSON text of its rows. With headers "sessionid" and
// "resultid" naming a db_query result its session keeps, the body's columns
// line is enough; when the rows are no longer kept and the body has none, it
// fails with code not_found.
Answer<core::As<std::string>> db_result_csv(core::Call& c);
Answer<std::vector<ColumnInfo>> db_columns(core::Call& c, std::string id, std::string schema, std::string table);
Answer<std::vector<TableInfo>> db_tables(core::Call& c, std::string id);
Answer<void> db_connect(core::Call& c, std::string id, std::optional<std::string> type, std::string host,
                        std::uint16_t port, std::string database, std::string user,
                        std::optional<std::string> password);

}  // namespace db::cmd
