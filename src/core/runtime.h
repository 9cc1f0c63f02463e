// The async runtime: one io_context run by a thread pool for tasks, timers and
// sockets, and a separate pool for blocking work (file I/O, blocking client
// libraries). One per process, started on first use, stopped by shutdown().
#pragma once

#include <asio.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace core {

class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Registers work to run at shutdown before the pools are joined: long-running
  // tasks (engines, pumps, watchers) use it to be told to end.
  void on_shutdown(std::function<void()> hook);

  // Runs the hooks, ends the io threads and joins both pools.
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  std::mutex hooks_mu_;
  std::vector<std::function<void()>> hooks_;
  bool stopped_ = false;
};

// The process-wide runtime.
Runtime& runtime();
void shutdown_runtime();

// Spawns a detached coroutine on the runtime. Exceptions escaping it are dropped
// (tasks report their own failures).
template <class Awaitable>
void spawn(Awaitable&& a) {
  asio::co_spawn(runtime().executor(), std::forward<Awaitable>(a), asio::detached);
}

// Runs `f` on the blocking pool and resumes the caller on its own executor.
// Pass a named closure (std::move(fn)), not a lambda written in the call: g++ 12
// destroys a capturing lambda temporary passed to a coroutine twice.
template <class F>
asio::awaitable<std::invoke_result_t<F>> blocking(F f) {
  using R = std::invoke_result_t<F>;
  auto home = co_await asio::this_coro::executor;
  co_await asio::post(runtime().blocking_pool().get_executor(), asio::use_awaitable);
  if constexpr (std::is_void_v<R>) {
    std::exception_ptr ep;
    try {
      f();
    } catch (...) {
      ep = std::current_exception();
    }
    co_await asio::post(home, asio::use_awaitable);
    if (ep) std::rethrow_exception(ep);
  } else {
    std::exception_ptr ep;
    std::optional<R> r;
    try {
      r.emplace(f());
    } catch (...) {
      ep = std::current_exception();
    }
    co_await asio::post(home, asio::use_awaitable);
    if (ep) std::rethrow_exception(ep);
    co_return std::move(*r);
  }
}

}  // namespace core
