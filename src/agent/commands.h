// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "agent/agent.h"
#include "core/call.h"

namespace agent::cmd {

asio::awaitable<core::Result<core::Json>> agent_device_put(core::Call& c, std::int64_t device_id, core::Json body);
core::Result<core::Json> agent_run_job(core::Call& c, AgentJob job);
core::Result<core::Json> agent_identity(core::Call& c);

}  // namespace agent::cmd
