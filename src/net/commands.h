// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "core/call.h"
#include "net/net.h"

namespace net::cmd {

// The IP service's own answer, passed on as it is.
asio::awaitable<core::Result<core::As<core::Json>>> net_ip_info(core::Call& c, std::string query);
asio::awaitable<core::Result<PingResult>> net_tcp_ping(core::Call& c, std::string host, std::uint16_t port,
                                                       std::uint32_t count);
asio::awaitable<core::Result<std::vector<DnsRecord>>> net_dns(core::Call& c, std::string name);
asio::awaitable<core::Result<HttpResult>> net_http(core::Call& c, std::string url, std::string method);

}  // namespace net::cmd
