#include "agent/commands.h"

namespace agent::cmd {

asio::awaitable<core::Result<core::Json>> agent_device_put(core::Call& c) {
  co_return core::not_built(c.name());
}

core::Result<core::Json> agent_run_job(core::Call& c) { return core::not_built(c.name()); }

core::Result<core::Json> agent_identity(core::Call& c) { return core::not_built(c.name()); }

}  // namespace agent::cmd
