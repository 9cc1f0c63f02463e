/*
 * Carries the interface's calls into the agent, each routine taking the states it needs from the
 * call. The device settings are sent to the service and, once accepted, handed to keep_access,
 * whose saved copy access_refusal later consults. A job is only started here, and the device's
 * credentials are read from the sync configuration.
 */
#include "agent/commands.h"

#include "core/http.h"
#include "core/runtime.h"
#include "db/db.h"
#include "service/service.h"

namespace agent::cmd {

asio::awaitable<core::Result<core::As<core::Json>>> agent_device_put(core::Call& c, std::int64_t device_id,
                                                                     core::Json body) {
  // `app` stays null in this Env; the application is passed to keep_access directly.
  Env env;
  env.sync = c.state<devsync::ServiceState>();
  auto client = service_client(env);
  if (!client) co_return std::move(client).take_error();
  auto req = client->request("PUT", "/api/device-agent/devices/" + std::to_string(device_id));
  req.headers.emplace_back("Content-Type", "application/json");
  // With `replace`, invalid UTF-8 in the body becomes U+FFFD; the default handler would throw.
  req.body = body.dump(-1, ' ', false, core::Json::error_handler_t::replace);
  auto r = co_await core::http::fetch(std::move(req));
  if (!r) co_return std::move(r).take_error();
  core::Json reply = core::Json::parse(r->body, nullptr, false);
  if (reply.is_discarded()) reply = nullptr;
  if (r->success()) {
    // Only after a 2xx, so settings the service refused never replace the local copy.
    keep_access(c.app(), *env.sync, device_id, body);
    co_return core::As<core::Json>(std::move(reply));
  }
  if (reply.is_object()) {
    auto it = reply.find("error");
    if (it != reply.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      co_return core::fail("{}", it->get<std::string>());
  }
  co_return core::fail("HTTP {}", r->status);
}

core::Result<void> agent_run_job(core::Call& c, AgentJob job) {
  Env env;
  env.app = &c.app();
  env.sync = c.state<devsync::ServiceState>();
  env.db = c.state<db::DbState>();
  // The call returns at once and the outcome is not reported through it. The task owns its job and
  // shares the states, but holds the application by bare pointer, so that must outlive it.
  core::spawn(handle_job(std::move(env), std::move(job)));
  return {};
}

core::Result<std::optional<AgentIdentity>> agent_identity(core::Call& c) {
  auto st = c.state<devsync::ServiceState>();
  devsync::init_dir(c.app(), *st);
  const devsync::SyncConfig cfg = st->config();
  if (!cfg.deviceId || !cfg.deviceKey || cfg.deviceKey->empty()) return std::optional<AgentIdentity>();
  return std::optional<AgentIdentity>(AgentIdentity{*cfg.deviceId, *cfg.deviceKey});
}

}  // namespace agent::cmd
