// Row insert, update and delete by primary key.
#include "db/session.h"

namespace db {

namespace {

// Tells the user that more than one row would have been affected and the operation was undone.
constexpr const char* kManyRows = "Birden fazla satır etkilenecekti; işlem geri alındı";

// "{ident}={lit}" pairs of an object's members joined by `sep`; `bytes` as Driver::column_lit's.
std::string pairs(const Driver& k, const core::Json& obj, const char* sep, const std::set<std::string>& bytes) {
  // Members are written in the object's own order, with the separator between them only. An empty
  // object gives an empty string, which would leave WHERE without a condition; db_update and
  // db_delete therefore refuse an empty key before they get here.
  std::string out;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!out.empty()) out += sep;
    out += k.dialect().ident(it.key()) + "=" + k.column_lit(it.value(), bytes.count(it.key()) != 0);
  }
  return out;
}

// Runs the statement in a transaction (a savepoint inside one already open) and
// undoes it when it would touch more than one row: a key selects one row at most.
core::Result<std::uint64_t> at_most_one_row(Driver& k, const std::string& sql) {
  auto tx = k.begin();
  if (!tx) return std::move(tx).take_error();
  auto n = k.exec(sql);
  if (!n || *n > 1) {
    // The statement's own error takes precedence over a failed rollback, and a failed rollback
    // over the many-rows message, since that message says the change was undone.
    auto r = tx->rollback();
    if (!n) return n;
    if (!r) return std::move(r).take_error();
    return core::fail(kManyRows);
  }
  // Counts of 0 and 1 get here, so a key that matches no row succeeds with 0. The count is
  // returned only after the commit.
  QTRY(tx->commit());
  return n;
}

}  // namespace

asio::awaitable<core::Result<std::uint64_t>> db_insert(DbState& st, const std::string& id, const std::string& schema,
                                                       const std::string& table, const core::Json& values) {
  // Refused before a connection is borrowed; an empty object would produce empty column and value
  // lists.
  if (!values.is_object() || values.empty()) co_return core::fail("Değer yok");
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  // The lambda captures by reference, which holds because this coroutine stays suspended, with its
  // locals alive, until the work is done.
  co_return co_await with_connection(*c, [&](Driver& k) -> core::Result<std::uint64_t> {
    const SqlDialect& d = k.dialect();
    const std::string name = d.table(schema, table);
    // Looked up before any literal is written, since column_lit must be told for each value
    // whether its column is in this set.
    auto bytes = k.byte_columns(name);
    if (!bytes) return std::move(bytes).take_error();
    std::string cols, vals;
    // Names and values grow in the same pass, so the nth value belongs to the nth column.
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (!cols.empty()) {
        cols += ", ";
        vals += ", ";
      }
      cols += d.ident(it.key());
      vals += k.column_lit(it.value(), bytes->count(it.key()) != 0);
    }
    return k.exec("INSERT INTO " + name + " (" + cols + ") VALUES (" + vals + ")");
  });
}

asio::awaitable<core::Result<std::uint64_t>> db_update(DbState& st, const std::string& id, const std::string& schema,
                                                       const std::string& table, const core::Json& pk,
                                                       const core::Json& values) {
  if (!pk.is_object() || pk.empty()) co_return core::fail("Birincil anahtar yok (güncelleme güvenli değil)");
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  co_return co_await with_connection(*c, [&](Driver& k) -> core::Result<std::uint64_t> {
    const std::string name = k.dialect().table(schema, table);
    auto bytes = k.byte_columns(name);
    if (!bytes) return std::move(bytes).take_error();
    // The same pair builder serves both clauses: members a and b are joined by a comma in SET and
    // by AND in WHERE, so each key column must match.
    return at_most_one_row(
        k, "UPDATE " + name + " SET " + pairs(k, values, ", ", *bytes) + " WHERE " + pairs(k, pk, " AND ", *bytes));
  });
}

asio::awaitable<core::Result<std::uint64_t>> db_delete(DbState& st, const std::string& id, const std::string& schema,
                                                       const std::string& table, const core::Json& pk) {
  if (!pk.is_object() || pk.empty()) co_return core::fail("Birincil anahtar yok (silme güvenli değil)");
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  co_return co_await with_connection(*c, [&](Driver& k) -> core::Result<std::uint64_t> {
    const std::string name = k.dialect().table(schema, table);
    auto bytes = k.byte_columns(name);
    if (!bytes) return std::move(bytes).take_error();
    // A partial key that matches several rows deletes none of them: the count exceeds 1 and the
    // transaction is rolled back.
    return at_most_one_row(k, "DELETE FROM " + name + " WHERE " + pairs(k, pk, " AND ", *bytes));
  });
}

}  // namespace db
