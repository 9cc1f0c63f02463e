// Device registration, re-keying and resumption, and the root-list upload.
#pragma once

#include <asio/awaitable.hpp>

#include "sync/sync.h"

namespace devsync {

struct RegisterArgs {
  std::string token, api, name, platform;
  std::optional<std::int64_t> replaceDeviceId;
  std::vector<RootCfg> roots;
  std::optional<std::string> mirrorRoot;
};

// Each answers the configuration after the change, deviceKey masked; a failure
// before the service's answer leaves the stored identity as it was.
asio::awaitable<core::Result<Json>> sync_register(core::App& app, SyncState& st, RegisterArgs a);
asio::awaitable<core::Result<Json>> sync_rekey(core::App& app, SyncState& st, std::string token, std::string api,
                                               std::int64_t device_id);
// The service's answer, unchanged; never sends device headers.
asio::awaitable<core::Result<Json>> sync_resume(core::App& app, SyncState& st, std::string token, std::string api);
// PUT of cfg.roots; "kayıtlı değil" without a device id.
asio::awaitable<core::Result<void>> put_roots(SyncState& st);

}  // namespace devsync
