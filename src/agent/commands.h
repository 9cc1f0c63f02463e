// Command routines of this module, routed by the dispatcher. Each takes the
// call and then its arguments, in the order of the table row's keys.
#pragma once

#include "agent/agent.h"
#include "core/call.h"
#include "core/record.h"

namespace agent::cmd {

// This device's credentials for the assistant's connection.
struct AgentIdentity {
  std::int64_t deviceId = 0;
  std::string deviceKey;
};
constexpr auto quorin_fields(const AgentIdentity*) {
  return core::fields("AgentIdentity", core::req("deviceId", &AgentIdentity::deviceId),
                      core::req("deviceKey", &AgentIdentity::deviceKey));
}

// The service's answer, passed on as it is.
asio::awaitable<core::Result<core::As<core::Json>>> agent_device_put(core::Call& c, std::int64_t device_id,
                                                                     core::Json body);
core::Result<void> agent_run_job(core::Call& c, AgentJob job);
// Null until the device is registered.
core::Result<std::optional<AgentIdentity>> agent_identity(core::Call& c);

}  // namespace agent::cmd
