/*
 * Connects the page's commands to the database functions: most routines look up the shared
 * DbState, pass their arguments on and return the outcome unchanged. The CSV routines do more. One
 * keeps a table's CSV under an id, and a later call trades that id and a save-dialog grant for a
 * written file; another builds CSV from a raw request body or from rows the session kept. Their
 * decoding, formatting and file writing run on the blocking pool, so the io threads stay free.
 */
#include "db/commands.h"

#include <charconv>

#include "core/fs.h"
#include "core/json_text.h"
#include "core/os_error.h"
#include "core/runtime.h"
#include "core/save_grants.h"
#include "db/result_csv.h"

namespace db::cmd {

namespace {

using core::Json;

// Dereferences the lookup directly, so a DbState must be registered before a command here runs.
DbState& state(core::Call& c) { return *c.state<DbState>(); }

// A result named by its id whose rows are no longer kept; the page then sends them.
constexpr const char* kResultGone = "Gösterilen sonuç artık tutulmuyor";
// An export written, cancelled or replaced by a later one.
constexpr const char* kExportGone = "Dışa aktarılacak veri artık tutulmuyor";

// The text of a CSV answer, as the page reads it from the bridge.
std::string answer_text(Json answer) {
  // take_result_text works on a whole envelope, so the bare answer is wrapped in one first.
  Json envelope = Json::object();
  envelope["ok"] = true;
  envelope["result"] = std::move(answer);
  if (auto t = core::take_result_text(envelope)) {
    // Text held as an owned string is moved out; the other form is copied through text_of.
    if (auto* s = std::get_if<std::string>(&*t)) return std::move(*s);
    return std::string(core::text_of(*t));
  }
  // No ready text was found, so the string is read from the JSON value still in the envelope.
  return core::json_value(std::move(envelope["result"])).get<std::string>();
}

}  // namespace

// Arguments are taken by value here and in the other routines: they live in the coroutine's frame,
// so references to them stay valid while the inner call is suspended.
Answer<void> db_connect(core::Call& c, std::string id, std::optional<std::string> type, std::string host,
                        std::uint16_t port, std::string database, std::string user,
                        std::optional<std::string> password) {
  co_return co_await db::db_connect(state(c), id, type, host, port, database, user, password);
}

Answer<void> db_close(core::Call& c, std::string id) {
  // The answer waits for the close to finish but reports no outcome of it.
  co_await db::db_close(state(c), id);
  co_return core::Result<void>{};
}

Answer<core::As<ShownResult>> db_query(core::Call& c, std::string id, std::string sql) {
  co_return core::as<ShownResult>(co_await db::db_query_answer(state(c), id, sql, c.answer_in_parts("rows")));
}

Answer<core::As<std::string>> db_table_csv(core::Call& c, std::string id, std::string schema, std::string table) {
  co_return core::as<std::string>(co_await db::db_table_csv_answer(state(c), id, schema, table));
}

Answer<std::uint64_t> db_table_csv_keep(core::Call& c, std::string id, std::string schema, std::string table) {
  auto answer = co_await db::db_table_csv_answer(state(c), id, schema, table);
  if (!answer) co_return std::move(answer).take_error();
  // The closure owns the answer and is mutable so that it can move it out instead of copying a
  // whole table's text.
  auto decode = [a = std::move(*answer)]() mutable -> core::Result<std::string> { return answer_text(std::move(a)); };
  auto text = co_await core::blocking(std::move(decode));
  if (!text) co_return std::move(text).take_error();
  // The text is stored only after decoding succeeded, so a failed export leaves no id behind.
  co_return state(c).keep_export(id, std::move(*text));
}

// The grant is checked before anything else: a page cannot learn whether an
// export is kept without a path its user picked.
Answer<void> db_export_write(core::Call& c, std::uint64_t exportId, std::optional<std::string> path) {
  if (!path) {
    // The outcome is ignored: cancelling an export that is already gone still succeeds.
    state(c).take_export(exportId);
    co_return core::Result<void>{};
  }
  auto grants = c.state<core::SaveGrants>();
  // With no SaveGrants registered, the refusal is the same as for a path that was not picked.
  auto target = grants ? grants->take(c.window(), *path) : core::Result<std::filesystem::path>(core::not_picked(*path));
  if (!target) co_return std::move(target).take_error();
  // The grant is used up by now, so if the export is gone or the write fails, another attempt
  // needs a new pick in the dialog.
  auto text = state(c).take_export(exportId);
  if (!text) co_return core::fail(core::Code::not_found, kExportGone);
  // The closure carries its own target path and hold on the text, since it runs on another thread.
  auto write = [to = std::move(*target), text]() -> core::Result<void> {
    // A value returned here is the error; an empty one means the file was written.
    if (auto failed = core::write_file_atomic(to, *text, std::nullopt))
      return core::fail(core::code_of_errno(failed->code), "cannot write {}: {}", to.string(), failed->text());
    return {};
  };
  co_return co_await core::blocking(std::move(write));
}

// Off the command's thread: a result of the cap's size takes a while. The
// rows come as the raw body, so their megabytes are neither escaped into an
// envelope nor parsed out of one.
Answer<core::As<std::string>> db_result_csv(core::Call& c) {
  if (!c.is_raw())
    co_return core::fail(core::Code::invalid_argument, "db_result_csv takes its columns and rows as a raw body");
  // A result kept by its session (headers "sessionid" and "resultid") is
  // written from its kept rows; the body's rows, if any, are then not read.
  std::shared_ptr<const std::string> kept;
  const auto& h = c.headers();
  const auto sid = h.find("sessionid"), rid = h.find("resultid");
  // Both headers are needed to name a result; with just one, the body is treated as complete.
  const bool named = sid != h.end() && rid != h.end();
  if (named) {
    std::uint64_t result = 0;
    const std::string& t = rid->second;
    // The id must be digits to the end: "12x" stops at the x and is not looked up. The empty check
    // is needed because from_chars then stops at the start, which is also the end.
    if (std::from_chars(t.data(), t.data() + t.size(), result).ptr == t.data() + t.size() && !t.empty())
      kept = state(c).kept_rows(sid->second, result);
  }
  // The body is moved into the closure, and kept shares ownership of the rows, so they survive
  // even if the session lets go of them before the pool thread runs.
  auto make = [body = c.take_bytes(), kept, named]() -> core::Result<core::Json> {
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    const std::size_t nl = text.find('\n');
    // Kept rows win over rows in the body; only the columns line before the first line feed is
    // used.
    if (kept && nl != std::string_view::npos) return db::kept_rows_csv(text.substr(0, nl), *kept);
    // A named result without usable kept rows falls back to the body. If nothing follows the line
    // feed, there are no rows to write: in a 10-byte body with the feed at index 9, nl + 1 is 10,
    // the size.
    if (named && (nl == std::string_view::npos || nl + 1 == text.size()))
      return core::fail(core::Code::not_found, kResultGone);
    // Reached for an unnamed result, or a named one whose rows the page sent along.
    return db::result_csv(text);
  };
  co_return core::as<std::string>(co_await core::blocking(std::move(make)));
}

Answer<core::As<QueryResult>> db_table_rows(core::Call& c, std::string id, std::string schema, std::string table,
                                            std::int64_t limit, std::int64_t offset) {
  c.answer_in_parts("rows");  // a long page is cut there, never put while read
  // limit and offset are passed on exactly as the page gave them, signed; no range is applied at
  // this level.
  co_return core::as<QueryResult>(co_await db::db_table_rows_answer(state(c), id, schema, table, limit, offset));
}

Answer<std::uint64_t> db_run_script(core::Call& c, std::string id, std::string sql) {
  co_return co_await db::db_run_script(state(c), id, sql);
}

Answer<std::vector<std::string>> db_schemas(core::Call& c, std::string id) {
  co_return co_await db::db_schemas(state(c), id);
}

Answer<std::vector<TableInfo>> db_tables(core::Call& c, std::string id) {
  co_return co_await db::db_tables(state(c), id);
}

Answer<std::vector<ColumnInfo>> db_columns(core::Call& c, std::string id, std::string schema, std::string table) {
  co_return co_await db::db_columns(state(c), id, schema, table);
}

Answer<std::uint64_t> db_insert(core::Call& c, std::string id, std::string schema, std::string table,
                                core::JsonObject values) {
  // JsonObject is the argument's type for decoding; the database function takes the JSON inside
  // it.
  co_return co_await db::db_insert(state(c), id, schema, table, values.value);
}

Answer<std::uint64_t> db_update(core::Call& c, std::string id, std::string schema, std::string table,
                                core::JsonObject pk, core::JsonObject values) {
  // pk and values have the same type, so the compiler would not notice if they were swapped; the
  // key comes first.
  co_return co_await db::db_update(state(c), id, schema, table, pk.value, values.value);
}

Answer<std::uint64_t> db_delete(core::Call& c, std::string id, std::string schema, std::string table,
                                core::JsonObject pk) {
  co_return co_await db::db_delete(state(c), id, schema, table, pk.value);
}

Answer<void> db_create_database(core::Call& c, std::string id, std::string name) {
  co_return co_await db::db_create_database(state(c), id, name);
}

Answer<void> db_create_schema(core::Call& c, std::string id, std::string name) {
  co_return co_await db::db_create_schema(state(c), id, name);
}

// The elements of columns are read through the Decoder specialisation in commands.h, so they
// arrive here as finished ColumnDef values.
Answer<void> db_create_table(core::Call& c, std::string id, std::string schema, std::string table,
                             std::vector<ColumnDef> columns) {
  co_return co_await db::db_create_table(state(c), id, schema, table, columns);
}

Answer<void> db_drop_table(core::Call& c, std::string id, std::string schema, std::string table) {
  co_return co_await db::db_drop_table(state(c), id, schema, table);
}

Answer<void> db_drop_schema(core::Call& c, std::string id, std::string name, bool cascade) {
  co_return co_await db::db_drop_schema(state(c), id, name, cascade);
}

}  // namespace db::cmd
