// A single-value broadcast slot for tasks of the async runtime: writers
// replace the value, readers see the latest one and can wait for the next
// change. The slot closes when its last writer is gone.
#pragma once

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace voice {

template <class T>
class Watch {
  using Signal = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

  struct Core {
    std::mutex mu;
    T value{};
    std::uint64_t version = 0;
    int writers = 0;
    std::vector<std::weak_ptr<Signal>> waiting;

    void wake(std::unique_lock<std::mutex>& lk) {
      std::vector<std::weak_ptr<Signal>> w;
      w.swap(waiting);
      lk.unlock();
      for (auto& s : w)
        if (auto sig = s.lock()) sig->try_send(asio::error_code{}, 0);
    }
  };

 public:
  class Writer {
   public:
    Writer() = default;
    explicit Writer(std::shared_ptr<Core> c) : c_(std::move(c)) { add(); }
    Writer(const Writer& o) : c_(o.c_) { add(); }
    Writer(Writer&& o) noexcept : c_(std::move(o.c_)) {}
    Writer& operator=(Writer o) noexcept {
      std::swap(c_, o.c_);
      return *this;
    }
    ~Writer() { release(); }

    void set(T v) {
      if (!c_) return;
      std::unique_lock lk(c_->mu);
      c_->value = std::move(v);
      ++c_->version;
      c_->wake(lk);
    }

   private:
    void add() {
      if (!c_) return;
      std::lock_guard lk(c_->mu);
      ++c_->writers;
    }
    void release() {
      if (!c_) return;
      std::unique_lock lk(c_->mu);
      if (--c_->writers == 0) c_->wake(lk);
    }
    std::shared_ptr<Core> c_;
  };

  class Reader {
   public:
    Reader() = default;
    explicit Reader(std::shared_ptr<Core> c) : c_(std::move(c)) {}

    T get() const {
      std::lock_guard lk(c_->mu);
      return c_->value;
    }
    // The current value, which later waits no longer count as a change.
    T get_and_mark_seen() {
      std::lock_guard lk(c_->mu);
      seen_ = c_->version;
      return c_->value;
    }

    // True once the value changed since this reader last saw it (and marks it
    // seen); false at the deadline or once every writer is gone.
    asio::awaitable<bool> changed(std::chrono::steady_clock::time_point deadline) {
      using namespace asio::experimental::awaitable_operators;
      auto ex = co_await asio::this_coro::executor;
      for (;;) {
        auto sig = std::make_shared<Signal>(ex, 1);
        {
          std::lock_guard lk(c_->mu);
          if (c_->version != seen_) {
            seen_ = c_->version;
            co_return true;
          }
          if (c_->writers == 0 || std::chrono::steady_clock::now() >= deadline) co_return false;
          std::erase_if(c_->waiting, [](auto& w) { return w.expired(); });
          c_->waiting.push_back(sig);
        }
        asio::steady_timer timer(ex, deadline);
        co_await (sig->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
      }
    }

   private:
    std::shared_ptr<Core> c_;
    std::uint64_t seen_ = 0;
  };

  // A new slot holding `initial`, with its first writer and reader.
  static std::pair<Writer, Reader> make(T initial = T{}) {
    auto c = std::make_shared<Core>();
    c->value = std::move(initial);
    return {Writer(c), Reader(c)};
  }
};

}  // namespace voice
