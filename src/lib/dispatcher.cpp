#include "lib/dispatcher.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "core/runtime.h"
#include "lib/command_table.h"

namespace lib {

namespace {

core::Result<core::Json> run_guarded(core::SyncCommand fn, core::Call& call) {
  try {
    return fn(call);
  } catch (const std::exception& e) {
    return core::fail("{}", e.what());
  } catch (...) {
    return core::fail("{}: beklenmeyen hata", call.name());
  }
}

asio::awaitable<void> run_async(core::AsyncCommand fn, std::shared_ptr<core::Call> call, core::Responder respond) {
  core::Result<core::Json> r = core::Json(nullptr);
  try {
    r = co_await fn(*call);
  } catch (const std::exception& e) {
    r = core::fail("{}", e.what());
  } catch (...) {
    r = core::fail("{}: beklenmeyen hata", call->name());
  }
  respond(std::move(r));
}

}  // namespace

std::string not_found_text(const std::string& name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(core::App& app, const core::States& states, std::span<const CommandEntry> table)
    : app_(app),
      states_(states),
      table_(table),
      in_order_(asio::make_strand(core::runtime().executor())),
      thread_([this] { worker(); }) {}

const CommandEntry* Dispatcher::find(std::string_view name) const {
  if (table_.data() == kCommands.data()) return find_command(name);
  for (const auto& e : table_)
    if (e.name == name) return &e;
  return nullptr;
}

Dispatcher::~Dispatcher() { stop(); }

void Dispatcher::stop() {
  bool first;
  {
    std::lock_guard lk(mu_);
    first = !stopping_;
    stopping_ = true;
    queued_.store(1, std::memory_order_release);  // ends a watch at once
  }
  if (first) {
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Asynchronous commands still use the app, the states and this object's
  // count until they have answered.
  std::unique_lock lk(mu_);
  idle_cv_.wait(lk, [&] { return pending_ == 0; });
}

core::Responder Dispatcher::track(core::Responder r) {
  {
    std::lock_guard lk(mu_);
    ++pending_;
  }
  // The answer channel answers once; the count drops with it.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [this, r = std::move(r), answered](core::Result<core::Json> res) {
    if (answered->exchange(true)) return;
    if (r) r(std::move(res));
    // Notified under the lock, and nothing of this object touched after it: a
    // waiter that sees the count at zero may destroy the dispatcher at once.
    std::lock_guard lk(mu_);
    if (--pending_ == 0) idle_cv_.notify_all();
  };
}

bool Dispatcher::dispatch(core::Invocation&& inv) {
  const CommandEntry* e = find(inv.name);
  if (!e) return false;
  if (e->mode == Mode::sync) {
    core::Responder respond = std::move(inv.respond);
    bool wake;
    {
      std::lock_guard lk(mu_);
      queue_.push_back(SyncJob{e->sync_fn, core::Call(std::move(inv), app_, states_), std::move(respond)});
      ++pending_;
      queued_.store(queue_.size(), std::memory_order_release);
      wake = parked_;
    }
    // A worker that is busy takes the command when it looks at the queue again.
    if (wake) cv_.notify_one();
  } else {
    core::Responder respond = track(std::move(inv.respond));
    auto call = std::make_shared<core::Call>(std::move(inv), app_, states_);
    auto task = run_async(e->async_fn, std::move(call), std::move(respond));
    // The pool's threads may take two posted tasks at once; the strand keeps
    // the order of the ones that need it.
    if (e->in_order)
      asio::co_spawn(in_order_, std::move(task), asio::detached);
    else
      core::spawn(std::move(task));
  }
  return true;
}

// Waking a parked thread costs a futex call on each side and a trip through the
// scheduler, tens of microseconds, several times a command such as
// app_platform. A page sends commands in bursts, so after each one the worker
// watches the queue for a few microseconds before it parks. The watch only
// hints the core (no sched_yield: on a busy machine that hands the core away
// for a whole time slice), and a worker with nothing to do parks at once after it.
void Dispatcher::watch_queue() const {
  const auto until = std::chrono::steady_clock::now() + kWatch;
  for (unsigned i = 1;; ++i) {
    if (queued_.load(std::memory_order_acquire) != 0) return;
    if (i % 16 == 0 && std::chrono::steady_clock::now() >= until) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
}

void Dispatcher::worker() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      lk.unlock();
      watch_queue();
      lk.lock();
      if (!queue_.empty() || stopping_) continue;
      parked_ = true;
      cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      parked_ = false;
      if (queue_.empty()) return;
    }
    SyncJob job = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    lk.unlock();
    auto result = run_guarded(job.fn, job.call);
    if (job.respond) job.respond(std::move(result));
    lk.lock();
    if (--pending_ == 0) idle_cv_.notify_all();
  }
}
std::size_t Dispatcher::pending() const {
  std::lock_guard lk(mu_);
  return pending_;
}

bool Dispatcher::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return idle_cv_.wait_for(lk, timeout, [&] { return pending_ == 0; });
}

}  // namespace lib
