// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"

namespace upload::cmd {

asio::awaitable<core::Result<core::Json>> upload_cancel(core::Call& c);
asio::awaitable<core::Result<core::Json>> upload_send(core::Call& c);
asio::awaitable<core::Result<core::Json>> upload_chunk(core::Call& c);
asio::awaitable<core::Result<core::Json>> upload_open(core::Call& c);

}  // namespace upload::cmd
