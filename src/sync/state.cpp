// The shared sync state, its wake-up signal and the engine's slot.
#include "core/runtime.h"
#include "sync/engine.h"
#include "sync/state.h"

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

SyncState::SyncState() : engine(std::make_unique<EngineSlot>()), inner_(std::make_unique<Inner>()) {}

SyncState::~SyncState() { engine->stop_and_wait(*this); }

SyncConfig SyncState::config() const {
  std::lock_guard lk(mu_);
  return inner_->cfg;
}

core::Result<void> SyncState::change_config(const std::function<void(SyncConfig&)>& change) {
  std::lock_guard lk(mu_);
  change(inner_->cfg);
  if (inner_->dir.empty()) return {};
  return save_cfg(inner_->dir, inner_->cfg);
}

std::string trim_api(std::string api) {
  while (!api.empty() && api.back() == '/') api.pop_back();
  return api;
}

void SyncState::set_session(std::string token, std::string api) {
  api = trim_api(std::move(api));
  std::lock_guard lk(mu_);
  inner_->token = std::move(token);
  inner_->api = std::move(api);
}

core::Result<Client> SyncState::client() const {
  std::lock_guard lk(mu_);
  return devsync::client(*inner_);
}

core::Result<DeviceClient> SyncState::device_client(std::string_view unregistered) const {
  std::lock_guard lk(mu_);
  if (!inner_->cfg.deviceId) return core::fail("{}", unregistered);
  auto c = devsync::client(*inner_);
  if (!c) return std::move(c).take_error();
  return DeviceClient{std::move(*c), *inner_->cfg.deviceId};
}

Status SyncState::status() const {
  std::lock_guard lk(mu_);
  return inner_->status;
}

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
