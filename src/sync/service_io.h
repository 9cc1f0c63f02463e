// The service client's requests on the blocking pool, for the commands that
// run as tasks.
#pragma once

#include <asio/awaitable.hpp>

#include "core/runtime.h"
#include "sync/sync.h"

namespace devsync {

// (g++ 12 may destroy a class temporary passed by value to a coroutine twice:
// coroutines here take references or named values moved in.)
inline asio::awaitable<core::Result<core::http::Response>> send_async(const Client&, core::http::Request&& req) {
  co_return co_await core::http::fetch(std::move(req));
}

}  // namespace devsync
