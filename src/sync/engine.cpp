#include "sync/engine.h"

namespace devsync {

void run_engine(core::App&, SyncState&, std::uint64_t, std::shared_ptr<std::atomic<bool>>) {}

}  // namespace devsync
