// The UDP socket of a voice session, bound and connected to the voice server.
// Every operation on it runs on the link's strand, so the session's tasks and
// commands may share it.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "voice/protocol.h"

namespace voice {

struct Link {
  explicit Link(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)), socket(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::ip::udp::socket socket;
};

namespace detail {
template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> a) {
  T v = co_await std::move(a);
  co_return std::optional<T>(std::move(v));
}
}  // namespace detail

// Runs the coroutine `a` on `strand` and returns its value (any type,
// default-constructible or not).
template <class T>
asio::awaitable<T> run_on(asio::strand<asio::any_io_executor> strand, asio::awaitable<T> a) {
  auto r = co_await asio::co_spawn(strand, detail::as_optional(std::move(a)), asio::use_awaitable);
  T v = std::move(*r);
  co_return v;
}

// Resolves `host` (on the blocking pool), binds an any-address socket of the
// first address's family and connects it there.
asio::awaitable<core::Result<std::shared_ptr<Link>>> open_link(std::string host, std::uint16_t port);

// Up to three tries of `auth` with `wait` for each reply; the session token or
// the connect's failure text.
asio::awaitable<core::Result<std::string>> authenticate(std::shared_ptr<Link> link, Bytes auth,
                                                        std::chrono::milliseconds wait = std::chrono::seconds(3));

// Sends one datagram on the link's strand.
asio::awaitable<asio::error_code> send_datagram(std::shared_ptr<Link> link, Bytes datagram);

}  // namespace voice
