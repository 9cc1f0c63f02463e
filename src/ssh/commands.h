// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"

namespace ssh::cmd {

asio::awaitable<core::Result<core::Json>> ssh_read_key_file(core::Call& c);
asio::awaitable<core::Result<core::Json>> ssh_close(core::Call& c);
asio::awaitable<core::Result<core::Json>> ssh_resize(core::Call& c);
asio::awaitable<core::Result<core::Json>> ssh_write(core::Call& c);
asio::awaitable<core::Result<core::Json>> ssh_connect(core::Call& c);

}  // namespace ssh::cmd
