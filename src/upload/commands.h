// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "core/call.h"

namespace upload::cmd {

asio::awaitable<core::Result<core::Json>> upload_cancel(core::Call& c, std::string id);
asio::awaitable<core::Result<core::Json>> upload_send(core::Call& c, core::Json raw);
asio::awaitable<core::Result<core::Json>> upload_chunk(core::Call& c);
asio::awaitable<core::Result<core::Json>> upload_open(core::Call& c, std::string id);

}  // namespace upload::cmd
