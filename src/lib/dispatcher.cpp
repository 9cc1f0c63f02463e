#include "lib/dispatcher.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "core/log.h"
#include "core/port.h"
#include "core/runtime.h"
#include "lib/command_table.h"

namespace lib {

namespace {

// Every answer of a command passes here. The name is the table's; neither the
// arguments nor the failure text are logged: a tool's text may quote a
// password or an SQL literal.
void answer(std::string_view name, const core::Responder& respond, core::Result<core::Json>&& r) {
  if (!r.ok()) core::log::debug("dispatch", "{}: başarısız ({})", name, core::code_name(r.code()));
  if (respond) respond(std::move(r));
}

core::Result<core::Json> run_guarded(core::SyncCommand fn, core::Call& call) {
  try {
    return fn(call);
  } catch (const std::exception& e) {
    return core::fail("{}", e.what());
  } catch (...) {
    return core::fail("{}: beklenmeyen hata", call.name());
  }
}

asio::awaitable<void> run_async(const CommandEntry* e, std::shared_ptr<core::Call> call, core::Responder respond) {
  core::Result<core::Json> r = core::Json(nullptr);
  try {
    r = co_await e->async_fn(*call);
  } catch (const std::exception& ex) {
    r = core::fail("{}", ex.what());
  } catch (...) {
    r = core::fail("{}: beklenmeyen hata", call->name());
  }
  answer(e->name, respond, std::move(r));
}

}  // namespace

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
  // Blocking and asynchronous commands still use the app, the states and this
  // object's count until they have answered.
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
  if (!e) {
    // The name comes from the page: quoted, so that no byte of it shapes the line.
    core::log::debug("dispatch", "{:?}: bilinmeyen komut ({})", inv.name, core::code_name(core::Code::not_found));
    return false;
  }
  if (e->mode == Mode::sync) {
    core::Responder respond = std::move(inv.respond);
    bool wake;
    {
      std::lock_guard lk(mu_);
      queue_.push_back(SyncJob{e, core::Call(std::move(inv), app_, states_), std::move(respond)});
      ++pending_;
      queued_.store(queue_.size(), std::memory_order_release);
      wake = parked_;
    }
    // A worker that is busy takes the command when it looks at the queue again.
    if (wake) cv_.notify_one();
  } else {
    core::Responder respond = track(std::move(inv.respond));
    auto call = std::make_shared<core::Call>(std::move(inv), app_, states_);
    auto task = run_async(e, std::move(call), std::move(respond));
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
      lk.unlock();
      core::port::spin_watch(queued_, kWatch);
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
    // Started in its turn, after the synchronous commands before it have
    // answered; the page awaits an answer before it acts on it, so nothing
    // needs the ones after it to wait. stop() waits for it through pending_.
    if (job.entry->blocking)
      asio::post(core::runtime().blocking_pool(), [this, job = std::move(job)]() mutable { run_job(std::move(job)); });
    else
      run_job(std::move(job));
    lk.lock();
  }
}

void Dispatcher::run_job(SyncJob&& job) {
  {
    SyncJob j = std::move(job);
    answer(j.entry->name, j.respond, run_guarded(j.entry->sync_fn, j.call));
  }
  // Under the lock, and nothing of this object touched after it: a waiter that
  // sees the count at zero may destroy the dispatcher at once.
  std::lock_guard lk(mu_);
  if (--pending_ == 0) idle_cv_.notify_all();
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
