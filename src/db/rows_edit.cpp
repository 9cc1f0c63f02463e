// Row insert, update and delete by primary key.
#include "db/session.h"

namespace db {

namespace {

constexpr const char* kManyRows = "Birden fazla satır etkilenecekti; işlem geri alındı";

// "{ident}={lit}" pairs of an object's members joined by `sep`.
std::string pairs(Dialect d, const core::Json& obj, const char* sep, bool nbe) {
  std::string out;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!out.empty()) out += sep;
    out += ident(d, it.key()) + "=" + lit(d, it.value(), nbe);
  }
  return out;
}

bool no_backslash_escapes(Dialect d, Connection& k) { return d == Dialect::mysql && my(k).no_backslash_escapes(); }

core::Result<std::uint64_t> run_script(Dialect d, Connection& k, const std::string& sql) {
  return d == Dialect::mysql ? my(k).script(sql) : pg(k).script(sql);
}

// Runs the statement in a transaction (a savepoint inside one already open) and
// undoes it when it would touch more than one row: a key selects one row at most.
core::Result<std::uint64_t> at_most_one_row(Dialect d, Connection& k, const std::string& sql) {
  const bool nested = d == Dialect::mysql ? my(k).in_transaction() : pg(k).in_transaction();
  const std::string begin = nested ? "SAVEPOINT quorin_edit" : d == Dialect::mysql ? "START TRANSACTION" : "BEGIN";
  const std::string undo = nested ? "ROLLBACK TO SAVEPOINT quorin_edit; RELEASE SAVEPOINT quorin_edit" : "ROLLBACK";
  const std::string keep = nested ? "RELEASE SAVEPOINT quorin_edit" : "COMMIT";
  QTRY(run_script(d, k, begin));
  auto n = d == Dialect::mysql ? my(k).exec(sql) : pg(k).exec(sql);
  if (!n || *n > 1) {
    auto r = run_script(d, k, undo);
    if (!n) return n;
    if (!r) return std::move(r).take_error();
    return core::fail(kManyRows);
  }
  QTRY(run_script(d, k, keep));
  return n;
}

}  // namespace

asio::awaitable<core::Result<std::uint64_t>> db_insert(DbState& st, const std::string& id, const std::string& schema,
                                                       const std::string& table, const core::Json& values) {
  if (!values.is_object() || values.empty()) co_return core::fail("Değer yok");
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  const Dialect d = c->dialect();
  co_return co_await with_connection(*c, [&](Connection& k) -> core::Result<std::uint64_t> {
    const bool nbe = no_backslash_escapes(d, k);
    std::string cols, vals;
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (!cols.empty()) {
        cols += ", ";
        vals += ", ";
      }
      cols += ident(d, it.key());
      vals += lit(d, it.value(), nbe);
    }
    const std::string sql =
        "INSERT INTO " + ident(d, schema) + "." + ident(d, table) + " (" + cols + ") VALUES (" + vals + ")";
    return d == Dialect::mysql ? my(k).exec(sql) : pg(k).exec(sql);
  });
}

asio::awaitable<core::Result<std::uint64_t>> db_update(DbState& st, const std::string& id, const std::string& schema,
                                                       const std::string& table, const core::Json& pk,
                                                       const core::Json& values) {
  if (!pk.is_object() || pk.empty()) co_return core::fail("Birincil anahtar yok (güncelleme güvenli değil)");
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  const Dialect d = c->dialect();
  co_return co_await with_connection(*c, [&](Connection& k) {
    const bool nbe = no_backslash_escapes(d, k);
    const std::string sql = "UPDATE " + ident(d, schema) + "." + ident(d, table) + " SET " +
                            pairs(d, values, ", ", nbe) + " WHERE " + pairs(d, pk, " AND ", nbe);
    return at_most_one_row(d, k, sql);
  });
}

asio::awaitable<core::Result<std::uint64_t>> db_delete(DbState& st, const std::string& id, const std::string& schema,
                                                       const std::string& table, const core::Json& pk) {
  if (!pk.is_object() || pk.empty()) co_return core::fail("Birincil anahtar yok (silme güvenli değil)");
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  const Dialect d = c->dialect();
  co_return co_await with_connection(*c, [&](Connection& k) {
    const bool nbe = no_backslash_escapes(d, k);
    const std::string sql =
        "DELETE FROM " + ident(d, schema) + "." + ident(d, table) + " WHERE " + pairs(d, pk, " AND ", nbe);
    return at_most_one_row(d, k, sql);
  });
}

}  // namespace db
