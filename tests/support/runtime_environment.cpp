// Stops the runtime after a test executable's last test, as quorin-cmd does at
// its end: its threads end and free their per-thread state (OpenSSL's among
// them) before the process exits and the leak check looks.
#include <gtest/gtest.h>

#include "core/runtime.h"

namespace {

class RuntimeEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { core::shutdown_runtime(); }
};

[[maybe_unused]] ::testing::Environment* const g_runtime_environment =
    ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

}  // namespace
