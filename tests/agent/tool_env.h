// Runs a tool directly (without the result cap), for assertions on what the
// tool itself returns.
#pragma once

#include <future>

#include "agent/agent.h"
#include "agent_env.h"
#include "core/runtime.h"
#include "db/db.h"

namespace agent_test {

inline asio::awaitable<void> run_into(agent::Env env, agent::AgentJob job, std::promise<core::Result<Json>>* p) {
  auto r = co_await agent::run(env, job);
  p->set_value(std::move(r));
}

inline agent::Env env_of(Agent& a) {
  agent::Env env;
  env.app = &a.h.app;
  env.sync = a.h.states.get<devsync::ServiceState>();
  env.db = a.h.states.get<db::DbState>();
  return env;
}

// The tool's own outcome for a job (no deadline, no cap, no posts).
inline core::Result<Json> tool(Agent& a, const Json& job_json) {
  auto job = agent::read_job(job_json);
  if (!job) return std::move(job).take_error();
  std::promise<core::Result<Json>> p;
  auto f = p.get_future();
  asio::co_spawn(core::runtime().executor(), run_into(env_of(a), std::move(*job), &p), asio::detached);
  if (f.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "tool did not end";
    std::abort();
  }
  return f.get();
}

inline std::string err_of(const core::Result<Json>& r) { return r.ok() ? "(ok) " + r->dump() : r.error(); }

}  // namespace agent_test
