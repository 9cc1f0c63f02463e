// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "core/call.h"

namespace net::cmd {

asio::awaitable<core::Result<core::Json>> net_ip_info(core::Call& c, std::string query);
asio::awaitable<core::Result<core::Json>> net_tcp_ping(core::Call& c, std::string host, std::uint16_t port,
                                                       std::uint32_t count);
asio::awaitable<core::Result<core::Json>> net_dns(core::Call& c, std::string name);
asio::awaitable<core::Result<core::Json>> net_http(core::Call& c, std::string url, std::string method);

}  // namespace net::cmd
