// Shared by the agent tests: the real dispatcher with every feature state, the
// fake service with a signed-in user and a registered sync device, stored
// connections, and a way to run one job to its last event.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/http.h"
#include "core/json.h"
#include "service/service.h"
#include "support/command_harness.h"
#include "support/fake_service.h"
#include "support/process.h"

namespace agent_test {

using core::Json;
using namespace std::chrono_literals;

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

#define AGENT_REQUIRE(var)                                                                                  \
  do {                                                                                                      \
    if (::agent_test::env(var).empty()) GTEST_SKIP() << var " is unset: start its server in tests/servers"; \
  } while (0)

// The outcome of one job: its two events and the bodies it posted.
struct JobRun {
  Json running, last;  // the agent:job payloads
  std::vector<Json> posts;

  const Json& result() const { return posts.back()["result"]; }
  std::string error() const { return last.value("error", Json()).is_string() ? last["error"].get<std::string>() : ""; }
  bool done() const { return last.value("status", "") == "done"; }
};

class Agent {
 public:
  Agent() : h(dir / "data", dir / "cache") {
    token = svc.make_user("agent-user");
    Json reg = Json::object();
    reg["name"] = "test-device";
    reg["fingerprint"] = "fp";
    auto r = call("POST", "/api/sync/devices", reg);
    device_id = r["device"]["id"].get<std::int64_t>();
    device_key = r["deviceKey"].get<std::string>();
    auto st = h.states.get<devsync::ServiceState>();
    st->set_session(token, svc.origin());
    EXPECT_TRUE(st->change_config([&](devsync::SyncConfig& c) {
                    c.deviceId = device_id;
                    c.deviceKey = device_key;
                  }).ok());
  }

  // An authenticated request to the service as the user; the JSON answer.
  Json call(const std::string& method, const std::string& path, const Json& body = nullptr, long* status = nullptr) {
    core::http::Request req;
    req.method = method;
    req.url = svc.origin() + path;
    req.headers.emplace_back("Authorization", "Bearer " + token);
    if (!body.is_null()) {
      req.headers.emplace_back("Content-Type", "application/json");
      req.body = body.dump();
    }
    auto r = core::http::perform(req);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r) return nullptr;
    if (status) *status = r->status;
    Json j = Json::parse(r->body, nullptr, false);
    return j.is_discarded() ? Json(r->body) : j;
  }

  // A stored connection; answers its id.
  std::int64_t connection(const std::string& type, const Json& data, const std::string& name = "sunucu") {
    Json b = Json::object();
    b["type"] = type;
    b["name"] = name;
    b["connectionData"] = data;
    return call("POST", "/api/connections", b)["id"].get<std::int64_t>();
  }

  // The job as the service would send it (registered with the service for this device).
  Json job(const std::string& kind, std::optional<std::int64_t> conn, Json args = Json::object(),
           std::optional<int> timeout = std::nullopt) {
    std::string id = "job-" + std::to_string(++jobs_);
    Json j = Json::object();
    j["jobId"] = id;
    j["kind"] = kind;
    if (conn) j["connectionId"] = *conn;
    j["connectionName"] = "sunucu";
    j["args"] = std::move(args);
    if (timeout) j["timeoutSeconds"] = *timeout;
    announce(j);
    return j;
  }
  void announce(const Json& j) {
    Json c = j;
    c["token"] = token;
    c["deviceId"] = device_id;
    svc.request("POST", "/__test/agent/jobs", c.dump());
  }

  // Sends the job, waits for its final event, gathers its posts.
  JobRun run(const Json& job, std::chrono::seconds limit = 90s) {
    auto answer = h.run("agent_run_job", Json{{"job", job}});
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
    EXPECT_TRUE(!answer.ok() || answer->is_null());
    if (!answer) return {};
    events_ += 2;
    return finish(job["jobId"].get<std::string>(), limit);
  }
  // The last two events and the posts of one job already sent.
  JobRun finish(const std::string& job_id, std::chrono::seconds limit = 90s) {
    JobRun out;
    h.app.wait_event("agent:job", limit, events_);
    for (auto& e : h.app.events()) {
      if (e.name != "agent:job" || e.payload["jobId"] != job_id) continue;
      if (e.payload["status"] == "running")
        out.running = e.payload;
      else
        out.last = e.payload;
    }
    EXPECT_FALSE(out.last.is_null()) << "no final event for " << job_id;
    out.posts = posts(job_id);
    return out;
  }
  void expect_events(int more) { events_ += more; }
  std::vector<Json> posts(const std::string& job_id) {
    std::vector<Json> out;
    auto [st, body] = svc.request("GET", "/__test/agent/results");
    for (auto& r : Json::parse(body))
      if (r["jobId"] == job_id) out.push_back(r["body"]);
    return out;
  }

  testing_support::TempDir dir;
  testing_support::FakeService svc;
  testing_support::CommandHarness h;
  std::string token;
  std::int64_t device_id = 0;
  std::string device_key;

 private:
  int jobs_ = 0;
  int events_ = 0;
};

}  // namespace agent_test
