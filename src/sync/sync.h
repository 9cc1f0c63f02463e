// Public surface of this module: its state type and what other modules call.
// (The namespace is devsync: POSIX already declares a global sync().)
#pragma once

namespace devsync {

// Registered once by the setup hook; lives until the process ends.
struct SyncState {};

}  // namespace devsync
