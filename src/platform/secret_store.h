// Secrets of the application in the desktop's Secret Service (libsecret), one
// item per name, labelled with the application. Blocking D-Bus calls: keep them
// off the GTK main thread. No call shows a prompt (a keyring to create or to
// unlock is answered as refused) and none waits longer than the store's
// time-out, so a keyring that asks the user holds up nobody.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual core::Result<std::optional<std::string>> lookup(const std::string& name) = 0;
  virtual core::Result<void> store(const std::string& name, const std::string& value) = 0;
  virtual core::Result<void> remove(const std::string& name) = 0;
};

// Long enough for a keyring started on demand by the bus, short enough that a
// service that never answers costs one short wait.
inline constexpr std::chrono::milliseconds kSecretTimeout{3000};

// The Secret Service of the session, or null when none answers within
// `timeout`. Each call of the store gives up after `timeout` (Code::timeout);
// a prompt the service asks for is Code::denied.
std::unique_ptr<SecretStore> secret_service(std::chrono::milliseconds timeout = kSecretTimeout);

}  // namespace platform
