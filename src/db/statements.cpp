// Reads, writes and scripts; the free-query, table-page and script commands.
#include <charconv>
#include <cstring>

#include "core/json_text.h"
#include "db/result_csv.h"
#include "db/result_text.h"
#include "db/session.h"

namespace db {

namespace {

// A free read whose rows go to `out` while they come, a part at a time, kept
// for the CSV (`kept`, "[" and the rows so far) while they fit. `stopped`: the
// hand-over said to stop (the page gone, or the statement cancelled).
struct HandedRead {
  core::AnswerParts& out;
  std::optional<std::string> kept;
  bool stopped = false;

  bool hand(std::string_view head, std::string_view rows) {
    if (!head.empty() && !out.put(std::string(head))) return stop();
    keep(rows);
    std::string part;
    part.reserve(rows.size() + 2);
    part += '[';
    part += rows;
    part += ']';
    return out.put(std::move(part)) || stop();
  }
  bool stop() {
    stopped = true;
    return false;
  }
  void keep(std::string_view rows) {
    if (!kept) return;
    if (kept->empty()) {
      // address space only, until written: it never grows by a copy
      kept->reserve(kKeptRowsMax + 2);
      kept->push_back('[');
    } else if (!rows.empty() && kept->size() > 1) {
      kept->push_back(',');
    }
    if (kept->size() + rows.size() + 1 > kKeptRowsMax) {
      kept.reset();
      return;
    }
    kept->append(rows);
  }
};

// One read statement as the free query and the table page run it; given
// `handed`, a long read's rows go there while they come.
asio::awaitable<core::Result<ResultText>> select_text(const Conn& c, const std::string& sql,
                                                      HandedRead* handed = nullptr) {
  const ReadShape shape{c.pool()->limits().result_cap, std::size_t(-1), false, handed ? &handed->out : nullptr};
  co_return co_await with_connection(c, [&](Driver& k) -> core::Result<ResultText> {
    ResultText out(shape.cap);
    if (handed)
      out.hand_rows(core::kAnswerPart,
                    [handed](std::string_view head, std::string_view part) { return handed->hand(head, part); });
    std::uint64_t count = 0;
    QTRY(k.select(sql, shape, out, count));
    return out;
  });
}

// "[" rows "]" for DbState::keep_rows; none when too big to keep.
std::optional<std::string> bracketed(std::string_view rows) {
  if (rows.size() + 2 > kKeptRowsMax) return std::nullopt;
  std::string out;
  out.reserve(rows.size() + 2);
  out += '[';
  out += rows;
  out += ']';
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
  const ReadShape shape{c.pool()->limits().result_cap, opt.keep, opt.plain};
  co_return co_await with_connection(c, [&](Driver& k) -> core::Result<CountedRows> {
    if (opt.read_only) QTRY(k.begin_read_only(opt.statement_timeout));
    ResultText rows(shape.cap);
    std::uint64_t count = 0;
    auto r = k.select(sql, shape, rows, count);
    core::Result<CountedRows> out = CountedRows{};
    if (r)
      out = CountedRows{std::move(rows).record(), count};
    else
      out = std::move(r).take_error();
    if (opt.read_only) k.end_read_only();
    return out;
  });
}

asio::awaitable<core::Result<std::uint64_t>> exec(const Conn& c, const std::string& sql) {
  co_return co_await with_connection(c, [&](Driver& k) { return k.exec(sql); });
}

asio::awaitable<core::Result<std::uint64_t>> exec_script(const Conn& c, const std::string& sql) {
  co_return co_await with_connection(c, [&](Driver& k) { return k.script(sql); });
}

asio::awaitable<core::Result<core::Json>> db_query_answer(DbState& st, const std::string& id, const std::string& sql,
                                                          core::AnswerParts* out) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  const std::string norm = normalize_sql(sql);
  if (is_read_text(norm)) {
    std::optional<HandedRead> handed;
    if (out) handed.emplace(HandedRead{*out, std::string()});
    auto r = co_await select_text(*c, norm, handed ? &*handed : nullptr);
    if (!r && handed && handed->stopped) {
      // A cancelled statement fails as the server fails it; an answer the
      // page left has nobody to tell.
      if (out->cancelled())
        co_return core::fail("error returned from database: canceling statement due to user request");
      co_return core::fail("the answer was left unread");
    }
    if (!r) co_return std::move(r).take_error();
    std::optional<std::uint64_t> kept;
    if (!r->handed()) {
      kept = st.keep_rows(id, bracketed(r->rows_text()));
    } else {
      handed->keep(r->rows_text());  // the rows not handed
      if (handed->kept) handed->kept->push_back(']');
      kept = st.keep_rows(id, std::move(handed->kept));
    }
    core::JsonTextBytes text = std::move(*r).finish_shown(kept);
    co_return core::json_text(std::move(text));
  }
  auto n = co_await exec(*c, norm);
  if (!n) co_return std::move(n).take_error();
  QueryResult done;
  done.affected = *n;
  core::Json answer = to_json(std::move(done));
  answer["resultId"] = nullptr;
  co_return answer;
}

asio::awaitable<core::Result<core::Json>> db_table_rows_answer(DbState& st, const std::string& id,
                                                               const std::string& schema, const std::string& table,
                                                               std::int64_t limit, std::int64_t offset) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  const SqlDialect& d = dialect_of(*c);
  const std::string name = d.table(schema, table);
  // Pages of a table with a primary key follow it: without an order the
  // server may hand an edited row back on another page.
  auto columns = co_await db_columns(st, id, schema, table);
  if (!columns) co_return std::move(columns).take_error();
  std::string order;
  for (const auto& col : *columns)
    if (col.is_pk) order += (order.empty() ? " ORDER BY " : ", ") + d.ident(col.name);
  auto page = co_await select_text(
      *c, "SELECT * FROM " + name + order + " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset));
  if (!page) co_return std::move(page).take_error();
  const std::string count_sql = "SELECT count(*) FROM " + name;
  const std::size_t cap = c->pool()->limits().result_cap;
  auto rows = co_await with_connection(*c, [&](Driver& k) { return k.rows(count_sql, {}, cap); });
  if (!rows) co_return std::move(rows).take_error();
  std::int64_t total = 0;
  if (rows->empty() || rows->front().empty() || !rows->front()[0])
    co_return core::fail("encountered unexpected or invalid data: count(*) answered no value");
  const std::string& t = *rows->front()[0];
  std::from_chars(t.data(), t.data() + t.size(), total);
  co_return std::move(*page).finish(std::nullopt, total);
}

asio::awaitable<core::Result<core::Json>> db_table_csv_answer(DbState& st, const std::string& id,
                                                              const std::string& schema, const std::string& table) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  const std::string name = dialect_of(*c).table(schema, table);
  const std::string sql = "SELECT * FROM " + name;
  // Read as select_text reads it, each row made into CSV as it comes.
  const ReadShape shape{c->pool()->limits().result_cap};
  co_return co_await with_connection(*c, [&](Driver& k) -> core::Result<core::Json> {
    auto text = k.table_csv(name, shape.cap);
    if (!text) return std::move(text).take_error();
    if (*text) return std::move(**text);
    ResultText rows(shape.cap);
    CsvRows csv(shape.cap);
    rows.stream_to(&csv);
    std::uint64_t count = 0;
    QTRY(k.select(sql, shape, rows, count));
    rows.flush_rows();
    return std::move(csv).finish();
  });
}

asio::awaitable<core::Result<std::uint64_t>> db_run_script(DbState& st, const std::string& id, const std::string& sql) {
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  co_return co_await exec_script(*c, sql);
}

}  // namespace db
