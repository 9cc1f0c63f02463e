// A one-shot event: any thread may set it, one coroutine awaits it, with an
// optional time limit. Used where a reply arrives on a thread of its own (a
// client library's I/O thread) and a task on the runtime waits for it.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace core {

class AsyncEvent : public std::enable_shared_from_this<AsyncEvent> {
 public:
  using Duration = std::chrono::steady_clock::duration;

  static std::shared_ptr<AsyncEvent> create(asio::any_io_executor ex) {
    return std::shared_ptr<AsyncEvent>(new AsyncEvent(std::move(ex)));
  }

  // Sets the event; a waiter wakes at once. Later calls change nothing.
  void set() {
    asio::post(strand_, [self = shared_from_this()] {
      self->set_ = true;
      self->timer_.cancel();
    });
  }

  // True when the event was set before `limit` passed (no limit: waits for it).
  // The check and the start of the wait run on the strand that set() posts to,
  // so a set() can never fall between them.
  asio::awaitable<bool> wait(std::optional<Duration> limit) {
    // (A named coroutine, not a lambda: g++ 12 mishandles lambda temporaries in co_await.)
    bool set = co_await asio::co_spawn(strand_, on_strand(shared_from_this(), limit), asio::use_awaitable);
    co_return set;
  }

 private:
  static asio::awaitable<bool> on_strand(std::shared_ptr<AsyncEvent> self, std::optional<Duration> limit) {
    if (self->set_) co_return true;
    if (limit)
      self->timer_.expires_after(*limit);
    else
      self->timer_.expires_at(asio::steady_timer::time_point::max());
    asio::error_code ec;
    co_await self->timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return self->set_;
  }

  explicit AsyncEvent(asio::any_io_executor ex) : strand_(asio::make_strand(ex)), timer_(strand_) {}

  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  bool set_ = false;  // on the strand
};

}  // namespace core
