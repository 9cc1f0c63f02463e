// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"

namespace redisdb::cmd {

asio::awaitable<core::Result<core::Json>> redis_close(core::Call& c);
asio::awaitable<core::Result<core::Json>> redis_command(core::Call& c);
asio::awaitable<core::Result<core::Json>> redis_types(core::Call& c);
asio::awaitable<core::Result<core::Json>> redis_expire(core::Call& c);
asio::awaitable<core::Result<core::Json>> redis_del(core::Call& c);
asio::awaitable<core::Result<core::Json>> redis_set(core::Call& c);
asio::awaitable<core::Result<core::Json>> redis_get(core::Call& c);
asio::awaitable<core::Result<core::Json>> redis_keys(core::Call& c);
asio::awaitable<core::Result<core::Json>> redis_connect(core::Call& c);

}  // namespace redisdb::cmd
