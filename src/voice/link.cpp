/*
 * Opens a voice session's UDP socket and runs the exchanges on it. open_link yields the shared
 * Link that the other two calls need; authenticate sends the auth packet and turns the reply into
 * a token or an error text; send_datagram sends a single packet and reports its error code. The
 * last two move onto the link's strand through run_on, where a private coroutine does the work.
 */
#include "voice/link.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <string.h>

#include "core/os_error.h"
#include "core/runtime.h"

namespace voice {

namespace {
// With the default wait of 3 s, a silent server is given up after about 9 s.
constexpr int kAuthTries = 3;
}

asio::awaitable<core::Result<std::shared_ptr<Link>>> open_link(std::string host, std::uint16_t port) {
  using asio::ip::udp;
  auto resolved = co_await core::blocking([&]() -> core::Result<udp::resolver::results_type> {
    udp::resolver resolver(core::runtime().executor());
    asio::error_code ec;
    auto r = resolver.resolve(host, std::to_string(port), ec);
    if (ec) return core::fail(core::code_of(ec), "Sunucu çözümlenemedi: {}", ec.message());
    return r;
  });
  if (!resolved) co_return std::move(resolved).take_error();
  if (resolved->empty()) co_return core::fail("Sunucu adresi bulunamadı");
  // Only the first address is used; the others are not tried if it stays silent.
  const udp::endpoint server = resolved->begin()->endpoint();

  auto link = std::make_shared<Link>(core::runtime().executor());
  asio::error_code ec;
  const bool v4 = server.address().is_v4();
  link->socket.open(v4 ? udp::v4() : udp::v6(), ec);
  if (!ec) link->socket.bind(udp::endpoint(v4 ? udp::v4() : udp::v6(), 0), ec);
  if (ec) co_return core::fail(core::code_of(ec), "UDP soketi: {}", ec.message());
  // Connecting a UDP socket sends nothing: it fixes the peer, so sends need no address and
  // datagrams from elsewhere are not delivered.
  link->socket.connect(server, ec);
  if (ec) co_return core::fail(core::code_of(ec), "UDP bağlantısı: {}", ec.message());
  co_return link;
}

namespace {

asio::awaitable<core::Result<std::string>> auth_exchange(std::shared_ptr<Link> link, Bytes auth,
                                                         std::chrono::milliseconds wait) {
  using namespace asio::experimental::awaitable_operators;
  using asio::experimental::as_tuple;
  // The packet carries the API secret: cleared however the exchange ends.
  struct Wipe {
    Bytes& b;
    ~Wipe() { explicit_bzero(b.data(), b.size()); }
  } wipe{auth};
  std::vector<std::uint8_t> buf(kAuthBuffer);
  asio::steady_timer timer(link->strand);
  for (int attempt = 0; attempt < kAuthTries; ++attempt) {
    asio::error_code ec;
    co_await link->socket.async_send(asio::buffer(auth), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return core::fail(core::code_of(ec), ec.message());
    std::fill(buf.begin(), buf.end(), 0);
    timer.expires_after(wait);
    // Whichever finishes first cancels the other; index 1 is the timer. as_tuple returns errors as
    // values, so a failed receive settles the race at once instead of throwing.
    auto got = co_await (link->socket.async_receive(asio::buffer(buf), as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(as_tuple(asio::use_awaitable)));
    if (got.index() == 1) continue;  // no datagram in time
    auto [rec, n] = std::get<0>(got);
    if (rec) co_return core::fail(core::code_of(rec), "UDP alım hatası: {}", rec.message());
    auto reply = read_auth_reply(std::span<const std::uint8_t>(buf.data(), n));
    if (!reply) continue;  // not an AuthReply: it used up this try
    if (reply->token) co_return std::move(*reply->token);
    // A refusal ends the exchange, whatever tries are left.
    co_return core::fail(reply->error);
  }
  co_return core::fail("Ses sunucusuna ulaşılamadı (UDP portu kapalı olabilir)");
}

// Takes the bytes by value: asio::buffer is only a view, so the coroutine frame must own them
// until the send completes.
asio::awaitable<asio::error_code> send_one(std::shared_ptr<Link> link, Bytes d) {
  asio::error_code ec;
  co_await link->socket.async_send(asio::buffer(d), asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

}  // namespace

asio::awaitable<core::Result<std::string>> authenticate(std::shared_ptr<Link> link, Bytes auth,
                                                        std::chrono::milliseconds wait) {
  // Copied first: the call below moves link, and the order of its arguments is unspecified, so
  // link->strand there could read an emptied pointer.
  auto strand = link->strand;
  auto r = co_await run_on(strand, auth_exchange(std::move(link), std::move(auth), wait));
  co_return r;
}

asio::awaitable<asio::error_code> send_datagram(std::shared_ptr<Link> link, Bytes datagram) {
  auto strand = link->strand;
  auto ec = co_await run_on(strand, send_one(std::move(link), std::move(datagram)));
  co_return ec;
}

}  // namespace voice
