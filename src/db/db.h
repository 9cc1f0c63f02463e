// Public surface of this module: its state type and what other modules call.
#pragma once

namespace db {

// Registered once by the setup hook; lives until the process ends.
struct DbState {};

}  // namespace db
