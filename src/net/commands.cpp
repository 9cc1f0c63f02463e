#include "net/commands.h"

#include "net/net.h"

namespace net::cmd {

asio::awaitable<core::Result<core::Json>> net_ip_info(core::Call& c) {
  auto a = c.args(core::Arg<std::string>{"query"});
  if (!a) co_return std::move(a).take_error();
  co_return co_await ip_info(load_endpoints(c.app().data_dir()), std::get<0>(*a));
}

asio::awaitable<core::Result<core::Json>> net_tcp_ping(core::Call& c) {
  auto a = c.args(core::Arg<std::string>{"host"}, core::Arg<std::uint16_t>{"port"},
                  core::Arg<std::uint32_t>{"count"});
  if (!a) co_return std::move(a).take_error();
  auto& [host, port, count] = *a;
  co_return core::Json(co_await tcp_ping(host, port, count));
}

asio::awaitable<core::Result<core::Json>> net_dns(core::Call& c) {
  auto a = c.args(core::Arg<std::string>{"name"});
  if (!a) co_return std::move(a).take_error();
  co_return core::Json(co_await dns(load_endpoints(c.app().data_dir()), std::get<0>(*a)));
}

asio::awaitable<core::Result<core::Json>> net_http(core::Call& c) {
  auto a = c.args(core::Arg<std::string>{"url"}, core::Arg<std::string>{"method"});
  if (!a) co_return std::move(a).take_error();
  auto& [url, method] = *a;
  co_return core::to_result(co_await http_probe(url, method));
}

}  // namespace net::cmd
