#include "net/commands.h"

namespace net::cmd {

asio::awaitable<core::Result<core::Json>> net_ip_info(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> net_tcp_ping(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> net_dns(core::Call& c) {
  co_return core::not_built(c.name());
}

asio::awaitable<core::Result<core::Json>> net_http(core::Call& c) {
  co_return core::not_built(c.name());
}

}  // namespace net::cmd
