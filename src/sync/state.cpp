// The engine's shared state, its wake-up signal and the engine's slot.
#include "sync/state.h"
#include "core/runtime.h"
#include "sync/engine.h"

namespace devsync {

void Wake::notify() {
  {
    std::lock_guard lk(mu_);
    pending_ = true;
  }
  cv_.notify_all();
}

bool Wake::wait_for(Clock::duration d) {
  std::unique_lock lk(mu_);
  bool woke = cv_.wait_for(lk, d, [this] { return pending_; });
  pending_ = false;
  return woke;
}

SyncState::SyncState() : ServiceState(std::make_unique<Inner>()), engine(std::make_unique<EngineSlot>()) {}

SyncState::~SyncState() { engine->stop_and_wait(*this); }

EngineSlot::~EngineSlot() {
  if (thread_.joinable()) thread_.join();
}

bool EngineSlot::start(core::App& app, SyncState& st) {
  std::lock_guard slot(mu_);
  std::uint64_t gen;
  {
    Locked in(st);
    if (in->running) return false;
    in->running = true;
    gen = ++gen_;
  }
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::thread old = std::move(thread_);
  Body body = body_ ? body_ : Body(run_engine);
  thread_ = std::thread([&app, &st, gen, cancel = cancel_, old = std::move(old), body = std::move(body)]() mutable {
    if (old.joinable()) old.join();
    body(app, st, gen, cancel);
  });
  return true;
}

void EngineSlot::stop(SyncState& st) {
  {
    std::lock_guard slot(mu_);
    {
      Locked in(st);
      in->running = false;
      ++gen_;
    }
    if (cancel_) cancel_->store(true);
  }
  st.wake.notify();
}

void EngineSlot::stop_and_wait(SyncState& st) {
  stop(st);
  std::thread t;
  {
    std::lock_guard slot(mu_);
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
}

bool EngineSlot::current(const Inner& in, std::uint64_t gen) const { return in.running && gen_.load() == gen; }

}  // namespace devsync
