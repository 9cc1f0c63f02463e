// Public surface of this module: its state type and what other modules call.
#pragma once

namespace ssh {

// Registered once by the setup hook; lives until the process ends.
struct SshState {};

}  // namespace ssh
