// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"

namespace net::cmd {

asio::awaitable<core::Result<core::Json>> net_ip_info(core::Call& c);
asio::awaitable<core::Result<core::Json>> net_tcp_ping(core::Call& c);
asio::awaitable<core::Result<core::Json>> net_dns(core::Call& c);
asio::awaitable<core::Result<core::Json>> net_http(core::Call& c);

}  // namespace net::cmd
