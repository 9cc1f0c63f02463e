// One command on a channel of its own, output collected until the channel closes.
#include <mutex>

#include "core/async_event.h"
#include "ssh/ssh.h"

namespace ssh {

asio::awaitable<core::Result<CommandOutput>> run_command(ConnectionPtr conn, std::string command,
                                                         std::size_t max_stream, bool refusal_fails) {
  auto ch = co_await open_channel(std::move(conn));
  if (!ch) co_return core::fail(ch.code(), "Kanal açılamadı: {}", ch.error());
  if (auto r = co_await (*ch)->request_exec(std::move(command), refusal_fails); !r)
    co_return core::fail(r.code(), "Komut başlatılamadı: {}", r.error());

  struct Collected {
    std::mutex mu;
    CommandOutput out;
  };
  auto got = std::make_shared<Collected>();
  auto done = core::AsyncEvent::create(co_await asio::this_coro::executor);
  StreamHandlers h;
  h.end_on_eof = false;
  h.on_data = [got, max_stream](std::span<const std::uint8_t> b, bool extended) {
    std::lock_guard lk(got->mu);
    std::string& s = extended ? got->out.err : got->out.out;
    if (s.size() < max_stream)
      s.append(reinterpret_cast<const char*>(b.data()), b.size());
    else if (!b.empty())
      got->out.dropped = true;
  };
  h.on_exit_status = [got](std::uint32_t status) {
    std::lock_guard lk(got->mu);
    got->out.exit_status = status;
  };
  h.on_end = [done] { done->set(); };
  // Held until the end: releasing the last sender would end the channel.
  Sender sender = run(std::move(*ch), std::move(h));
  co_await done->wait(std::nullopt);
  std::lock_guard lk(got->mu);
  co_return std::move(got->out);
}

}  // namespace ssh
