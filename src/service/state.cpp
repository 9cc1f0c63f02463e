// The settings, session and status shared by the sync engine, the clipboard
// sync and the agent.
#include "service/state.h"

namespace devsync {

// Delegates to the constructor below, so an object made without arguments has a ServiceFields of
// its own and inner_ is set there too.
ServiceState::ServiceState() : ServiceState(std::make_unique<ServiceFields>()) {}

ServiceState::ServiceState(std::unique_ptr<ServiceFields> fields) : inner_(std::move(fields)) {}

ServiceState::~ServiceState() = default;

SyncConfig ServiceState::config() const {
  std::lock_guard lk(mu_);
  return inner_->cfg;
}

// The callback runs under mu_, which is not recursive, so it must not call back into this object.
// Before the directory is known the change lives in memory only. When the save fails the error is
// returned, but the changed settings stay in memory.
core::Result<void> ServiceState::change_config(const std::function<void(SyncConfig&)>& change) {
  std::lock_guard lk(mu_);
  change(inner_->cfg);
  if (inner_->dir.empty()) return {};
  return save_cfg(inner_->dir, inner_->cfg);
}

// "a//" gives "a", and a string of slashes alone gives an empty one.
std::string trim_api(std::string api) {
  while (!api.empty() && api.back() == '/') api.pop_back();
  return api;
}

void ServiceState::set_session(std::string token, std::string api) {
  api = trim_api(std::move(api));
  std::lock_guard lk(mu_);
  inner_->token = std::move(token);
  inner_->api = std::move(api);
}

core::Result<Client> ServiceState::client() const {
  std::lock_guard lk(mu_);
  return devsync::client(*inner_);
}

core::Result<DeviceClient> ServiceState::device_client(std::string_view unregistered) const {
  std::lock_guard lk(mu_);
  // Checked before the client is built, so an unregistered device gets the caller's text even when
  // the token would fail as well.
  if (!inner_->cfg.deviceId) return core::fail("{}", unregistered);
  auto c = devsync::client(*inner_);
  if (!c) return std::move(c).take_error();
  return DeviceClient{std::move(*c), *inner_->cfg.deviceId};
}

Status ServiceState::status() const {
  std::lock_guard lk(mu_);
  return inner_->status;
}

}  // namespace devsync
