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

asio::awaitable<void> run_async(core::AsyncCommand fn, std::shared_ptr<core::Call> call,
                                core::Responder respond) {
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
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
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
    {
      std::lock_guard lk(mu_);
      --pending_;
    }
    idle_cv_.notify_all();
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

void Dispatcher::worker() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      parked_ = true;
      cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      parked_ = false;
      if (queue_.empty()) return;
    }
    SyncJob job = std::move(queue_.front());
    queue_.pop_front();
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
