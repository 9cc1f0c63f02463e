/*
 * Adapts the network probes to command routines: each awaits its probe and passes the result on.
 * IP information and DNS first work out which services to ask.
 */
#include "net/commands.h"

#include "net/net.h"

namespace net::cmd {

namespace {
// Worked out per call: the built-in origin picks the defaults, then net.json may replace them.
Endpoints endpoints(core::Call& c) {
  return load_endpoints(c.app().data_dir(), default_endpoints(QUORIN_SERVICE_ORIGIN_STR));
}
}  // namespace

asio::awaitable<core::Result<core::As<core::Json>>> net_ip_info(core::Call& c, std::string query) {
  co_return core::as<core::Json>(co_await ip_info(endpoints(c), query));
}

asio::awaitable<core::Result<PingResult>> net_tcp_ping(core::Call&, std::string host, std::uint16_t port,
                                                       std::uint32_t count) {
  // The probe returns a plain PingResult, so there is no error to pass on.
  co_return co_await tcp_ping(host, port, count);
}

asio::awaitable<core::Result<std::vector<DnsRecord>>> net_dns(core::Call& c, std::string name) {
  co_return co_await dns(endpoints(c), name);
}

asio::awaitable<core::Result<HttpResult>> net_http(core::Call&, std::string url, std::string method) {
  co_return co_await http_probe(url, method);
}

}  // namespace net::cmd
