/*
 * Sets up the io threads and the blocking pool, and holds the one shared instance behind a mutex.
 * The work guard keeps the io threads inside run() while idle; shutdown runs the hooks first, then
 * drops the guard, stops the context and joins.
 */
#include "core/runtime.h"

#include <mutex>

namespace core {

namespace {
unsigned pick(unsigned n, unsigned fallback) { return n ? n : fallback; }
// hardware_concurrency() may return 0 when the count is unknown; the floor of 2 covers that.
unsigned hw() { return std::max(2u, std::thread::hardware_concurrency()); }

std::mutex g_mu;
std::unique_ptr<Runtime> g_rt;
}  // namespace

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(pick(blocking_threads, std::max(8u, hw()))) {
  for (unsigned i = 0; i < pick(io_threads, hw()); ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::on_shutdown(std::function<void()> hook) {
  std::lock_guard lk(hooks_mu_);
  hooks_.push_back(std::move(hook));
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  std::vector<std::function<void()>> hooks;
  {
    // Swapped out so the hooks run without the lock: one that calls on_shutdown would otherwise
    // deadlock.
    std::lock_guard lk(hooks_mu_);
    hooks.swap(hooks_);
  }
  for (auto& h : hooks) h();
  guard_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  blocking_.stop();
  blocking_.join();
}

Runtime& runtime() {
  std::lock_guard lk(g_mu);
  if (!g_rt) g_rt = std::make_unique<Runtime>();
  return *g_rt;
}

void shutdown_runtime() {
  std::unique_ptr<Runtime> rt;
  {
    std::lock_guard lk(g_mu);
    // Taken under the lock but shut down outside it, so a task that calls runtime() cannot block
    // the join that waits for it.
    rt = std::move(g_rt);
  }
  if (rt) rt->shutdown();
}

}  // namespace core
