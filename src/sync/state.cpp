// The engine's shared state, its wake-up signal and the engine's slot.
#include "sync/state.h"
#include "core/runtime.h"
#include "sync/engine.h"

namespace devsync {

void Wake::notify() {
  {
    std::lock_guard lk(mu_);
    // Set under the lock, or a waiter that has just found it false could go to sleep and miss the
    // notify.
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

// Has to happen while the fields still live: the engine thread holds a reference to this object.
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
    // A thread of an earlier run holds an older number, so current() is false for it even when
    // `running` is true again.
    gen = ++gen_;
  }
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::thread old = std::move(thread_);
  Body body = body_ ? body_ : Body(run_engine);
  // The new thread joins the old one before its own body, so the two bodies do not overlap and
  // start does not wait.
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
    // Joined outside mu_, so that start and stop are not held up meanwhile; the engine's own
    // thread must not call this.
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
}

bool EngineSlot::current(const Inner& in, std::uint64_t gen) const { return in.running && gen_.load() == gen; }

std::string notice_text(const std::map<std::string, Notice>& notices) {
  std::string text;
  for (const auto& [key, n] : notices) text += (text.empty() ? "" : "; ") + n.message;
  return text;
}

void set_status(core::App& app, SyncState& st, const std::function<void(Status&)>& change) {
  Status copy;
  {
    Locked in(st);
    // `change` must not take Locked itself: the mutex is not recursive.
    change(in->status);
    if (in->status.state == "idle" && !in->notices.empty()) {
      in->status.state = "error";
      in->status.error = notice_text(in->notices);
    }
    copy = in->status;
  }
  app.emit("sync:status", to_json(copy));
}

void emit_changed(core::App& app) { app.emit("sync:changed", Json::object()); }

}  // namespace devsync
