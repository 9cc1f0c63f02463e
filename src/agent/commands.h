// Command routines of this module, routed by the dispatcher.
#pragma once

#include "core/call.h"

namespace agent::cmd {

asio::awaitable<core::Result<core::Json>> agent_device_put(core::Call& c);
core::Result<core::Json> agent_run_job(core::Call& c);
core::Result<core::Json> agent_identity(core::Call& c);

}  // namespace agent::cmd
