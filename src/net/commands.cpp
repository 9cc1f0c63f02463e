#include "net/commands.h"

#include "net/net.h"

namespace net::cmd {

namespace {
Endpoints endpoints(core::Call& c) {
  return load_endpoints(c.app().data_dir(), default_endpoints(QUORIN_SERVICE_ORIGIN_STR));
}
}  // namespace

asio::awaitable<core::Result<core::Json>> net_ip_info(core::Call& c, std::string query) {
  co_return co_await ip_info(endpoints(c), query);
}

asio::awaitable<core::Result<core::Json>> net_tcp_ping(core::Call&, std::string host, std::uint16_t port,
                                                       std::uint32_t count) {
  co_return core::Json(co_await tcp_ping(host, port, count));
}

asio::awaitable<core::Result<core::Json>> net_dns(core::Call& c, std::string name) {
  co_return core::Json(co_await dns(endpoints(c), name));
}

asio::awaitable<core::Result<core::Json>> net_http(core::Call&, std::string url, std::string method) {
  co_return core::to_result(co_await http_probe(url, method));
}

}  // namespace net::cmd
