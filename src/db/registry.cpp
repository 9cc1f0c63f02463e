// The session registry and the connect and close routines.
#include "core/log.h"
#include "db/db.h"
#include "db/my_conn.h"
#include "db/pg_conn.h"
#include "db/pool.h"

namespace db {

// Keeps the open sessions by id, together with the latest rows and export text held for each, and
// opens and closes the pools behind them. One mutex guards the maps and the result counter, and it
// is not held across a co_await. db_connect registers a pool only after a first connection
// succeeds; db_close takes the session out of the map before closing its pool. Replacing or taking
// a session also drops its kept rows and export.
void DbState::put(const std::string& id, Conn conn) {
  std::optional<Conn> old;  // a replaced pool is dropped outside the lock, not closed
  // Locals are destroyed in reverse order, so the guard must be declared after old for the mutex
  // to be released first.
  std::lock_guard lk(mu_);
  kept_.erase(id);
  exports_.erase(id);
  auto it = sessions_.find(id);
  if (it != sessions_.end()) {
    old.emplace(std::move(it->second));
    it->second = std::move(conn);
  } else {
    sessions_.emplace(id, std::move(conn));
  }
}

std::optional<Conn> DbState::find(const std::string& id) const {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

std::optional<Conn> DbState::take(const std::string& id) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  Conn c = std::move(it->second);
  sessions_.erase(it);
  kept_.erase(id);
  exports_.erase(id);
  return c;
}

std::optional<Conn> DbState::take_if(const std::string& id, const Conn& mine) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(id);
  // Comparing pools leaves alone a session that was reconnected under the same id after the caller
  // got its Conn.
  if (it == sessions_.end() || it->second.pool() != mine.pool()) return std::nullopt;
  Conn c = std::move(it->second);
  sessions_.erase(it);
  kept_.erase(id);
  exports_.erase(id);
  return c;
}

std::optional<std::uint64_t> DbState::keep_rows(const std::string& id, std::string_view rows) {
  // The size is tested before copying, so oversized rows are not duplicated; the empty optional
  // still goes through, to clear what was kept before.
  return keep_rows(id, rows.size() <= kKeptRowsMax ? std::optional<std::string>(rows) : std::nullopt);
}

std::optional<std::uint64_t> DbState::keep_rows(const std::string& id, std::optional<std::string>&& rows) {
  std::shared_ptr<const std::string> copy;
  if (rows && rows->size() <= kKeptRowsMax) copy = std::make_shared<const std::string>(std::move(*rows));
  std::shared_ptr<const std::string> old;  // freed outside the lock
  std::lock_guard lk(mu_);
  auto it = kept_.find(id);
  if (it != kept_.end()) old = std::move(it->second.rows);
  // Rows that are too large, or that belong to no session, also discard the previous ones, so an
  // older result is not left behind as the current one.
  if (!copy || !sessions_.contains(id)) {
    if (it != kept_.end()) kept_.erase(it);
    return std::nullopt;
  }
  // Rows and exports draw from this same counter, so a number given to one is not given to the
  // other.
  const std::uint64_t result = ++last_result_;
  kept_[id] = Kept{result, std::move(copy)};
  return result;
}

std::shared_ptr<const std::string> DbState::kept_rows(const std::string& id, std::uint64_t result) const {
  std::lock_guard lk(mu_);
  auto it = kept_.find(id);
  // A number from an earlier result yields null once newer rows have replaced it.
  if (it == kept_.end() || it->second.result != result) return nullptr;
  return it->second.rows;
}

std::uint64_t DbState::keep_export(const std::string& id, std::string text) {
  auto copy = std::make_shared<const std::string>(std::move(text));
  std::shared_ptr<const std::string> old;  // freed outside the lock
  std::lock_guard lk(mu_);
  const std::uint64_t n = ++last_result_;
  Kept& k = exports_[id];
  // A session holds one export at a time; after this swap the earlier export's number finds
  // nothing.
  old = std::exchange(k.rows, std::move(copy));
  k.result = n;
  return n;
}

std::shared_ptr<const std::string> DbState::take_export(std::uint64_t export_id) {
  std::lock_guard lk(mu_);
  // The map is keyed by session id, so finding an export number takes a scan. A hit is erased,
  // which means each export can be taken once.
  for (auto it = exports_.begin(); it != exports_.end(); ++it) {
    if (it->second.result != export_id) continue;
    auto text = std::move(it->second.rows);
    exports_.erase(it);
    return text;
  }
  return nullptr;
}

std::size_t DbState::size() const {
  std::lock_guard lk(mu_);
  return sessions_.size();
}

asio::awaitable<core::Result<void>> db_connect(DbState& st, const std::string& id, std::optional<std::string> db_type,
                                               std::string host, std::uint16_t port, std::string database,
                                               std::string user, std::optional<std::string> password, Limits limits) {
  const std::string type = db_type.value_or("postgresql");
  if (type == "mssql" || type == "sqlserver") co_return core::fail("SQL Server henüz desteklenmiyor (yakında)");
  const Dialect dialect = type == "mysql" || type == "mariadb" ? Dialect::mysql : Dialect::postgres;
  ServerParams params{std::move(host), std::to_string(port),  std::move(database),
                      std::move(user), password.value_or(""), limits.loopback_passwords};
  // Captures a copy of params, since the connector moves into the pool and the original is still
  // needed for the log lines below.
  Connector connector = [params, dialect](std::chrono::milliseconds budget) {
    return dialect == Dialect::mysql ? MyConnection::open(params, budget) : PgConnection::open(params, budget);
  };
  auto pool = Pool::create(std::move(connector), limits);
  {
    // A failure here returns before put, so a session already stored under this id stays as it
    // was. The caller must keep st and id alive across this wait, as both are references used
    // afterwards.
    auto first = co_await pool->acquire();
    if (!first) {
      core::log::warn("db", "db: {} {}:{} bağlanılamadı: {}", type, params.host, params.port, first.error());
      co_return core::fail(first.code(), "Bağlantı hatası: {}", first.error());
    }
  }
  core::log::debug("db", "db: {} {}:{}/{} bağlandı ({})", type, params.host, params.port, params.database, params.user);
  st.put(id, Conn(std::move(pool), dialect));
  co_return core::Result<void>{};
}

core::Result<Conn> get_conn(DbState& st, const std::string& id) {
  auto c = st.find(id);
  if (!c) return core::fail(kNoSession);
  return std::move(*c);
}

// Taking the Conn by value lets the coroutine frame own it until close completes.
asio::awaitable<void> close_pool(Conn c) { co_await c.pool()->close(); }

asio::awaitable<void> db_close(DbState& st, const std::string& id) {
  auto c = st.take(id);
  // The id is already gone from the map, so a second close finds nothing and does nothing.
  if (c) co_await close_pool(std::move(*c));
}

}  // namespace db
