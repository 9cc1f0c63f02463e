// Module-internal helpers: running driver calls on a lent connection, and the
// white-space rules of the command bodies.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "core/runtime.h"
#include "core/text.h"
#include "db/db.h"
#include "db/dialect.h"
#include "db/driver.h"
#include "db/pool.h"

namespace db {

// Borrows one connection of the session's pool and runs `f` (blocking driver
// work) with it on the blocking pool; the connection goes back afterwards.
// A session's pool opens drivers only (db_connect's connector).
template <class F>
asio::awaitable<std::invoke_result_t<F, Driver&>> with_connection(const Conn& c, F f) {
  auto lease = co_await c.pool()->acquire();
  if (!lease) co_return std::move(lease).take_error();
  Lease l = std::move(*lease);
  co_return co_await core::blocking([&] { return f(static_cast<Driver&>(*l)); });
}

inline const SqlDialect& dialect_of(const Conn& c) { return SqlDialect::of(c.dialect()); }

using core::trim_space;

}  // namespace db
