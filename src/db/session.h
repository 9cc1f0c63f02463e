// Module-internal helpers: running driver calls on a lent connection, and the
// white-space rules of the command bodies.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "core/runtime.h"
#include "core/text.h"
#include "db/db.h"
#include "db/my_conn.h"
#include "db/pg_conn.h"
#include "db/pool.h"

namespace db {

// Borrows one connection of the session's pool and runs `f` (blocking driver
// work) with it on the blocking pool; the connection goes back afterwards.
template <class F>
asio::awaitable<std::invoke_result_t<F, Connection&>> with_connection(const Conn& c, F f) {
  auto lease = co_await c.pool()->acquire();
  if (!lease) co_return std::move(lease).take_error();
  Lease l = std::move(*lease);
  co_return co_await core::blocking([&] { return f(*l); });
}

inline PgConnection& pg(Connection& c) { return static_cast<PgConnection&>(c); }
inline MyConnection& my(Connection& c) { return static_cast<MyConnection&>(c); }

using core::trim_space;

}  // namespace db
