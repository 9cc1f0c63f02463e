// Row insert, update and delete by primary key.
#include "db/session.h"

namespace db {

namespace {

constexpr const char* kManyRows = "Birden fazla satır etkilenecekti; işlem geri alındı";

// "{ident}={lit}" pairs of an object's members joined by `sep`.
std::string pairs(const Driver& k, const core::Json& obj, const char* sep) {
  std::string out;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!out.empty()) out += sep;
    out += k.dialect().ident(it.key()) + "=" + k.lit(it.value());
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
    auto r = tx->rollback();
    if (!n) return n;
    if (!r) return std::move(r).take_error();
    return core::fail(kManyRows);
  }
  QTRY(tx->commit());
  return n;
}

}  // namespace

asio::awaitable<core::Result<std::uint64_t>> db_insert(DbState& st, const std::string& id, const std::string& schema,
                                                       const std::string& table, const core::Json& values) {
  if (!values.is_object() || values.empty()) co_return core::fail("Değer yok");
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  co_return co_await with_connection(*c, [&](Driver& k) -> core::Result<std::uint64_t> {
    const SqlDialect& d = k.dialect();
    std::string cols, vals;
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (!cols.empty()) {
        cols += ", ";
        vals += ", ";
      }
      cols += d.ident(it.key());
      vals += k.lit(it.value());
    }
    return k.exec("INSERT INTO " + d.table(schema, table) + " (" + cols + ") VALUES (" + vals + ")");
  });
}

asio::awaitable<core::Result<std::uint64_t>> db_update(DbState& st, const std::string& id, const std::string& schema,
                                                       const std::string& table, const core::Json& pk,
                                                       const core::Json& values) {
  if (!pk.is_object() || pk.empty()) co_return core::fail("Birincil anahtar yok (güncelleme güvenli değil)");
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  co_return co_await with_connection(*c, [&](Driver& k) {
    const std::string sql = "UPDATE " + k.dialect().table(schema, table) + " SET " + pairs(k, values, ", ") +
                            " WHERE " + pairs(k, pk, " AND ");
    return at_most_one_row(k, sql);
  });
}

asio::awaitable<core::Result<std::uint64_t>> db_delete(DbState& st, const std::string& id, const std::string& schema,
                                                       const std::string& table, const core::Json& pk) {
  if (!pk.is_object() || pk.empty()) co_return core::fail("Birincil anahtar yok (silme güvenli değil)");
  auto c = get_conn(st, id);
  if (!c) co_return std::move(c).take_error();
  co_return co_await with_connection(*c, [&](Driver& k) {
    const std::string sql = "DELETE FROM " + k.dialect().table(schema, table) + " WHERE " + pairs(k, pk, " AND ");
    return at_most_one_row(k, sql);
  });
}

}  // namespace db
