// Secrets of the application in the desktop's Secret Service (libsecret), one
// item per name, labelled with the application. Blocking D-Bus calls: keep them
// off the GTK main thread.
#pragma once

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

// The Secret Service of the session, or null when none answers.
std::unique_ptr<SecretStore> secret_service();

}  // namespace platform
