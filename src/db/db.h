// The SQL client: sessions on PostgreSQL (libpq) and MySQL/MariaDB (Connector/C)
// kept in a registry by session id, queries answered as QueryResult, catalog
// listings, row edits by primary key, structure changes and scripts.
//
// Everything here may be called from any task of the runtime. The registry is
// locked only to insert, look up or remove an entry; statements run on the
// blocking pool, on a connection lent by the session's own pool (at most 3).
// The assistant agent uses the same functions with session ids "agent-{jobId}".
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace core {
class AnswerParts;
}

namespace db {

class Pool;

enum class Dialect { postgres, mysql };

// The limits of one session; the defaults are the product's.
struct Limits {
  std::size_t max_connections = 3;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  // Decoded bytes one result may hold before it fails with kResultTooBig.
  std::size_t result_cap = std::size_t(256) << 20;
  // Off TLS, whether a peer on this machine (127.0.0.0/8, ::1, a Unix socket)
  // may be sent the password in a form an observer of the link could read or
  // crack (MD5, clear text, MySQL's native scramble): no other machine carries
  // that link. Elsewhere such a request is always refused.
  bool loopback_passwords = true;
};

inline constexpr const char* kResultTooBig = "Sonuç çok büyük (en çok 256 MB)";
inline constexpr const char* kNoSession = "Veritabanı oturumu bulunamadı";

// A session's connection value: a shared handle to its pool and the dialect.
// Copies share the pool; the pool lives while any copy does.
class Conn {
 public:
  Conn(std::shared_ptr<Pool> pool, Dialect dialect) : pool_(std::move(pool)), dialect_(dialect) {}
  Dialect dialect() const { return dialect_; }
  const std::shared_ptr<Pool>& pool() const { return pool_; }

 private:
  std::shared_ptr<Pool> pool_;
  Dialect dialect_;
};

// The registry of sessions, one per process (registered by the setup hook).
// The lock is held only for map operations, never across a suspension or I/O.
class DbState {
 public:
  void put(const std::string& id, Conn conn);
  std::optional<Conn> find(const std::string& id) const;
  std::optional<Conn> take(const std::string& id);
  // Removes the entry only while it still holds `mine`'s pool (a later connect
  // under the same id may have replaced it); the removed handle, if any.
  std::optional<Conn> take_if(const std::string& id, const Conn& mine);
  std::size_t size() const;

  // The rows text of a session's last free read (db_query), kept for the CSV
  // of the result the page shows, so the page need not send the rows back:
  // one per session, replaced by the next read, none past kKeptRowsMax bytes,
  // gone with the session. The id it is kept under; none when not kept.
  std::optional<std::uint64_t> keep_rows(const std::string& id, std::string_view rows);
  // The same for a text made for it (none: too big), taken as it is.
  std::optional<std::uint64_t> keep_rows(const std::string& id, std::optional<std::string>&& rows);
  // The rows kept under `result` for the session, or null (replaced, too big, closed).
  std::shared_ptr<const std::string> kept_rows(const std::string& id, std::uint64_t result) const;
  // A whole table's CSV made before the page asks where to save it: one per
  // session, replaced by the next, gone with the session. Its id.
  std::uint64_t keep_export(const std::string& id, std::string text);
  // The text kept under `export_id`, let go; null when replaced, taken or closed.
  std::shared_ptr<const std::string> take_export(std::uint64_t export_id);

 private:
  struct Kept {
    std::uint64_t result = 0;
    std::shared_ptr<const std::string> rows;
  };
  mutable std::mutex mu_;
  std::map<std::string, Conn> sessions_;
  std::map<std::string, Kept> kept_;
  std::map<std::string, Kept> exports_;
  std::uint64_t last_result_ = 0;
};

// The kept copy is built while the rows go to the page and dropped once past
// this: for a longer read it is the largest part of the window's peak
// (bench/ui/run.sh window-query: 1M rows x 8, main process 257 MiB with 64
// MiB, 232 with 32, 201 with none). A longer result's CSV is made from the
// rows the page sends, as its texts.
inline constexpr std::size_t kKeptRowsMax = std::size_t(32) << 20;

// ---- Records --------------------------------------------------------------

struct QueryResult {
  std::vector<std::string> columns;
  core::Json rows = core::Json::array();
  std::optional<std::uint64_t> affected;
  std::optional<std::int64_t> total;
};
// Written out for the description: each row is an object of its values by column name.
inline void to_json(core::Json& j, const QueryResult& r) {
  j["columns"] = r.columns;
  j["rows"] = r.rows;
  j["affected"] = r.affected;
  j["total"] = r.total;
}
inline core::Json quorin_describe(const QueryResult*) {
  return core::record_description(
      "QueryResult",
      core::Json::array({core::key("columns", &QueryResult::columns),
                         core::field_description<std::vector<std::map<std::string, core::Json>>>("rows"),
                         core::key("affected", &QueryResult::affected), core::key("total", &QueryResult::total)}));
}
// The command answer, moving the rows instead of copying them.
core::Json to_json(QueryResult&& r);

// db_query's answer: a QueryResult and `resultId`, the id its rows are kept
// under for the CSV of the shown result (DbState::keep_rows), null when not kept.
struct ShownResult {};
inline core::Json quorin_describe(const ShownResult*) {
  return core::record_description(
      "ShownResult",
      core::Json::array({core::key("columns", &QueryResult::columns),
                         core::field_description<std::vector<std::map<std::string, core::Json>>>("rows"),
                         core::key("affected", &QueryResult::affected), core::key("total", &QueryResult::total),
                         core::field_description<std::optional<std::uint64_t>>("resultId")}));
}

struct TableInfo {
  std::string schema;
  std::string name;
};
constexpr auto quorin_fields(const TableInfo*) {
  return core::fields("TableInfo", core::req("schema", &TableInfo::schema), core::req("name", &TableInfo::name));
}

struct ColumnInfo {
  std::string name;
  std::string data_type;
  bool nullable = false;
  std::optional<std::string> default_;
  bool is_pk = false;
};
constexpr auto quorin_fields(const ColumnInfo*) {
  return core::fields("ColumnInfo", core::req("name", &ColumnInfo::name),
                      core::req("data_type", &ColumnInfo::data_type), core::req("nullable", &ColumnInfo::nullable),
                      core::opt("default", &ColumnInfo::default_), core::req("is_pk", &ColumnInfo::is_pk));
}
// The field list's form, where JSON converts a list of them.
void to_json(core::Json& j, const ColumnInfo& c);

// One column of db_create_table; read from an object or a five-element array
// (by hand: the array form has no optional trailing values).
struct ColumnDef {
  std::string name;
  std::string dataType;
  bool nullable = true;
  std::optional<std::string> default_;
  bool isPk = false;
};
constexpr auto quorin_fields(const ColumnDef*) {
  return core::fields("ColumnDef", core::req("name", &ColumnDef::name), core::req("dataType", &ColumnDef::dataType),
                      core::req("nullable", &ColumnDef::nullable), core::opt("default", &ColumnDef::default_),
                      core::req("isPk", &ColumnDef::isPk));
}
core::Result<ColumnDef> read_column_def(const core::Json& j);

// ---- Sessions -------------------------------------------------------------

// Opens a pool (dbType "mysql"/"mariadb" → MySQL, "mssql"/"sqlserver" refused,
// anything else PostgreSQL), proves it with one connection and registers it,
// replacing any entry under `id` without closing the old pool.
asio::awaitable<core::Result<void>> db_connect(DbState& st, const std::string& id, std::optional<std::string> db_type,
                                               std::string host, std::uint16_t port, std::string database,
                                               std::string user, std::optional<std::string> password,
                                               Limits limits = {});
// A copy of the session's handle, or kNoSession. Contacts no server.
core::Result<Conn> get_conn(DbState& st, const std::string& id);
// Removes the entry (lock released at once), then closes the pool: waiters and
// later acquires fail, running statements are cancelled, every connection is
// closed once it is back. Never fails.
asio::awaitable<void> db_close(DbState& st, const std::string& id);
// Closes a session's pool as db_close does once the entry is gone: running
// statements are cancelled at the server. May run more than once, from any task;
// the pool stays alive until it returns.
asio::awaitable<void> close_pool(Conn c);

// ---- Statements -----------------------------------------------------------

// One write statement: the rows affected.
asio::awaitable<core::Result<std::uint64_t>> exec(const Conn& c, const std::string& sql);
// A text of several statements sent unprepared: the sum of their counts.
asio::awaitable<core::Result<std::uint64_t>> exec_script(const Conn& c, const std::string& sql);

// How a read runs for the assistant agent.
struct ReadOptions {
  // Rows kept in the answer; the rest are fetched one by one and only counted.
  std::size_t keep = std::size_t(-1);
  // Inside a read-only transaction (PostgreSQL BEGIN READ ONLY, MySQL START
  // TRANSACTION READ ONLY) on the statement's own connection, rolled back
  // afterwards: the server refuses whatever the statement would write.
  bool read_only = false;
  // PostgreSQL: the statement's own columns as text, without the to_json
  // wrapper (EXPLAIN and SHOW cannot stand in a subquery).
  bool plain = false;
  // PostgreSQL, with read_only: the statement is stopped by the server itself
  // after this long (SET LOCAL statement_timeout); zero leaves the server's.
  std::chrono::milliseconds statement_timeout{0};
};
struct CountedRows {
  QueryResult result;           // columns and the rows kept
  std::uint64_t row_count = 0;  // every row the statement returned
};
// One read statement under `opt`; the driver's or the server's error text.
asio::awaitable<core::Result<CountedRows>> read_rows(const Conn& c, const std::string& sql, ReadOptions opt);

// A free-query text as db_query sends it: trimmed, its trailing ";" removed.
std::string normalize_sql(std::string_view sql);
// Whether db_query takes the read path for a normalised text (select, with,
// table, values, show, describe).
bool is_read_text(std::string_view normalized);

// ---- Quoting --------------------------------------------------------------

std::string ident(Dialect d, const std::string& name);
// A JSON value as one SQL literal. PostgreSQL strings holding a backslash are
// written E'…', valid whatever standard_conforming_strings says; MySQL strings
// double backslashes unless the session runs with NO_BACKSLASH_ESCAPES.
std::string lit(Dialect d, const core::Json& v, bool no_backslash_escapes = false);
// A JSON number as the JSON writer writes it (shortest double, "1e-6", "100.0").
std::string number_text(const core::Json& v);

// ---- Command bodies (shared with the assistant agent) ----------------------

// The answers of the db_query and db_table_rows commands: a read's QueryResult
// as one JSON text (core::json_text) written while its rows arrive; db_query's
// is a ShownResult, its rows kept for the session (DbState::keep_rows). Given
// `out`, a long read's rows go there as they come (a PostgreSQL session's):
// its answer then holds only the rows not handed yet.
asio::awaitable<core::Result<core::Json>> db_query_answer(DbState& st, const std::string& id, const std::string& sql,
                                                          core::AnswerParts* out = nullptr);
asio::awaitable<core::Result<core::Json>> db_table_rows_answer(DbState& st, const std::string& id,
                                                               const std::string& schema, const std::string& table,
                                                               std::int64_t limit, std::int64_t offset);
// A whole table as the database page's CSV text (db/result_csv.h), read as
// db_query reads "SELECT * FROM" the quoted table; the answer is that text.
asio::awaitable<core::Result<core::Json>> db_table_csv_answer(DbState& st, const std::string& id,
                                                              const std::string& schema, const std::string& table);
asio::awaitable<core::Result<std::uint64_t>> db_run_script(DbState& st, const std::string& id, const std::string& sql);

asio::awaitable<core::Result<std::vector<std::string>>> db_schemas(DbState& st, const std::string& id);
asio::awaitable<core::Result<std::vector<TableInfo>>> db_tables(DbState& st, const std::string& id);
asio::awaitable<core::Result<std::vector<ColumnInfo>>> db_columns(DbState& st, const std::string& id,
                                                                  const std::string& schema, const std::string& table);

asio::awaitable<core::Result<std::uint64_t>> db_insert(DbState& st, const std::string& id, const std::string& schema,
                                                       const std::string& table, const core::Json& values);
asio::awaitable<core::Result<std::uint64_t>> db_update(DbState& st, const std::string& id, const std::string& schema,
                                                       const std::string& table, const core::Json& pk,
                                                       const core::Json& values);
asio::awaitable<core::Result<std::uint64_t>> db_delete(DbState& st, const std::string& id, const std::string& schema,
                                                       const std::string& table, const core::Json& pk);

asio::awaitable<core::Result<void>> db_create_database(DbState& st, const std::string& id, const std::string& name);
asio::awaitable<core::Result<void>> db_create_schema(DbState& st, const std::string& id, const std::string& name);
asio::awaitable<core::Result<void>> db_create_table(DbState& st, const std::string& id, const std::string& schema,
                                                    const std::string& table, const std::vector<ColumnDef>& columns);
asio::awaitable<core::Result<void>> db_drop_table(DbState& st, const std::string& id, const std::string& schema,
                                                  const std::string& table);
asio::awaitable<core::Result<void>> db_drop_schema(DbState& st, const std::string& id, const std::string& name,
                                                   bool cascade);

}  // namespace db
