// The shared sync state, its wake-up signal and the engine's slot.
#include "core/runtime.h"
#include "sync/engine.h"
#include "sync/sync.h"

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

SyncState::SyncState() : engine(std::make_unique<EngineSlot>()) {}

SyncState::~SyncState() { engine->stop_and_wait(*this); }

EngineSlot::~EngineSlot() {
  if (thread_.joinable()) thread_.join();
}

bool EngineSlot::start(core::App& app, SyncState& st) {
  std::lock_guard slot(mu_);
  std::uint64_t gen;
  {
    std::lock_guard lk(st.mu);
    if (st.inner.running) return false;
    st.inner.running = true;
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
      std::lock_guard lk(st.mu);
      st.inner.running = false;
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

bool EngineSlot::current(const SyncState& st, std::uint64_t gen) const {
  return st.inner.running && gen_.load() == gen;
}

}  // namespace devsync
