// The job lifecycle, device identity and settings against the fake service:
// events and posts in order, refused jobs, the deadline, stored connections.
#include "agent_env.h"

namespace {

using agent_test::Agent;
using agent_test::Json;
using namespace std::chrono_literals;

// Counts logged requests by exact method and by path prefix; `rfind(prefix, 0) == 0` is a
// starts-with test. The fixture itself talks to the same fake service (its constructor posts to
// /api/sync/devices), so a caller checking for zero needs a prefix that leaves those calls out.
int count_requests(Agent& a, const std::string& method, const std::string& prefix) {
  int n = 0;
  for (auto& r : a.svc.request_log())
    if (r["method"] == method && r["path"].get<std::string>().rfind(prefix, 0) == 0) ++n;
  return n;
}

TEST(Lifecycle, EventsAndPostsInOrder) {
  Agent a;
  Json job = a.job("shell_exec", 5);
  // Removed only after job() has announced the job, so the id stays known to the service. Without
  // a name the event carries null and the label falls back to the word "bağlantı".
  job.erase("connectionName");
  auto run = a.run(job);
  // Whole objects are compared, so an extra or missing key in the event fails too, not only a
  // wrong value.
  EXPECT_EQ(run.running, (Json{{"jobId", job["jobId"]},
                               {"kind", "shell_exec"},
                               {"connectionName", nullptr},
                               {"status", "running"},
                               {"label", "Asistan: bağlantı'da iş yapıyor"},
                               {"error", nullptr}}));
  EXPECT_EQ(run.last, (Json{{"jobId", job["jobId"]},
                            {"kind", "shell_exec"},
                            {"connectionName", nullptr},
                            {"status", "error"},
                            {"label", "Asistan: bağlantı'da iş yapıyor"},
                            {"error", "Bilinmeyen iş: shell_exec"}}));
  // ASSERT, not EXPECT: the next lines index both posts.
  ASSERT_EQ(run.posts.size(), 2u);
  EXPECT_EQ(run.posts[0].dump(), R"({"status":"running"})");
  // Comparing the dumped text pins the key order as well: status comes before error, which
  // alphabetical sorting would reverse.
  EXPECT_EQ(run.posts[1].dump(), R"({"status":"error","error":"Bilinmeyen iş: shell_exec"})");
  // A kind without a route asks nothing about the connection.
  EXPECT_EQ(count_requests(a, "GET", "/api/connections/"), 0);
  // The posts carry the session and the device's credentials.
  for (auto& r : a.svc.request_log()) {
    // The log also holds requests that are no job posts, such as the device registration, and
    // those carry no device key to compare.
    if (r["method"] != "POST" || r["path"].get<std::string>().find("/result") == std::string::npos) continue;
    EXPECT_EQ(r["headers"]["authorization"], "Bearer " + a.token);
    EXPECT_EQ(r["headers"]["x-sync-device"], std::to_string(a.device_id));
    EXPECT_EQ(r["headers"]["x-sync-key"], a.device_key);
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
  }
}

// The id is percent-encoded before it enters the path: "/" becomes %2F and the space %20, while
// the dots stay. Left raw, "a/../b c" would split into several segments and ".." could lead to
// another route.
TEST(Lifecycle, JobIdIsOnePathSegment) {
  Agent a;
  Json job = a.job("nothing", std::nullopt);
  job["jobId"] = "a/../b c";
  // job() announced the generated id; the replaced one must be announced as well, or the running
  // post would be answered with 404 and the job refused.
  a.announce(job);
  auto run = a.run(job);
  EXPECT_EQ(run.posts.size(), 2u);
  // Adds the comparison's bool, so each post to exactly this path counts one.
  int seen = 0;
  for (auto& r : a.svc.request_log())
    if (r["method"] == "POST") seen += r["path"] == "/api/device-agent/jobs/a%2F..%2Fb%20c/result";
  EXPECT_EQ(seen, 2);
}

// The answer to the running post decides whether the tool starts: 401, 403 and 404 stop the job, a
// 500 does not. The error text tells the two apart, since "İşte bağlantı yok" can only come from a
// tool that started and found no connection id.
TEST(Lifecycle, RunningPostRefusalsAndFailures) {
  struct Case {
    const char* name;
    // Empty leaves the answer to the fake service's own handling of the id.
    std::optional<int> status;  // a scripted answer to the running post
    bool announced;             // the service sent this job
    bool runs;
    std::string error;
  };
  const Case cases[] = {
      {"500 still runs", 500, true, true, "İşte bağlantı yok"},
      {"403 never runs", 403, true, false, "sonuç gönderilemedi: HTTP 403"},
      {"401 never runs", 401, true, false, "sonuç gönderilemedi: HTTP 401"},
      {"a job the service never sent (404)", std::nullopt, false, false, "sonuç gönderilemedi: HTTP 404"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Agent for each case gives a new fake service, so neither a scripted answer nor the
    // request log carries over into the counts below.
    Agent a;
    Json job = a.job("sftp_list", std::nullopt);
    if (!c.announced) {
      // Renamed without a second announce(), so the service knows nothing of this id.
      job["jobId"] = "unknown-job";
    }
    if (c.status)
      a.svc.add_fault({{"method", "POST"},
                       {"path", "/api/device-agent/jobs/" + job["jobId"].get<std::string>() + "/result"},
                       {"status", *c.status},
                       {"body", {{"error", "x"}}}});
    auto run = a.run(job);
    EXPECT_EQ(run.error(), c.error);
    // A tool that ran asked for the connection (here: has none, so it says so).
    int final_posts = 0;
    for (auto& r : a.svc.request_log())
      if (r["method"] == "POST" && r["path"].get<std::string>().find("/result") != std::string::npos) ++final_posts;
    EXPECT_EQ(final_posts, 2);  // the running post and the error post
  }
}

// Three times make this conclusive: the connection's answer is held back 30 s, the deadline falls
// at 5 s, and the whole run must take under 15 s. A job that waited for the answer could not pass.
TEST(Lifecycle, ToolThatNeverAnswersEndsAtItsDeadline) {
  Agent a;
  auto conn = a.connection("ssh", {{"host", "127.0.0.1"}});
  a.svc.add_fault({{"method", "GET"},
                   {"path", "/api/connections/" + std::to_string(conn)},
                   {"delayMs", 30000},
                   {"status", 200},
                   {"body", {{"id", conn}}}});
  // The job asks for 0 seconds, yet the expected message names 5: a shorter time-out is raised to
  // that minimum.
  Json job = a.job("ssh_exec", conn, {{"command", "true"}}, 0);
  auto start = std::chrono::steady_clock::now();
  auto run = a.run(job, 20s);
  EXPECT_EQ(run.error(), "Zaman aşımı (5 sn)");
  ASSERT_EQ(run.posts.size(), 2u);
  EXPECT_EQ(run.posts[1]["error"], "Zaman aşımı (5 sn)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST(Lifecycle, LongFailuresAreShortenedTo500Letters) {
  Agent a;
  std::string kind;
  // "ğ" takes two bytes in UTF-8, so a limit counted in bytes would give another length than one
  // counted in letters.
  for (int i = 0; i < 700; ++i) kind += "ğ";
  Json job = a.job(kind, std::nullopt);
  auto run = a.run(job);
  // The prefix is 15 letters but 16 bytes, because of its "ş". The wanted text is therefore 16 +
  // 485 * 2 = 986 bytes long.
  std::string want = "Bilinmeyen iş: " + kind;
  // 500 scalar values: the 15 of the prefix and 485 letters.
  want.resize(std::string("Bilinmeyen iş: ").size() + 485 * 2);
  EXPECT_EQ(run.error(), want);
  EXPECT_EQ(run.posts.back()["error"], want);
}

// The command itself fails here, before a job exists. That is why the test calls the harness
// directly: Agent::run() expects an accepted job and would then wait for events that never come.
TEST(Lifecycle, UnreadableJobsStartNothing) {
  Agent a;
  for (const char* bad :
       {R"({"jobId":"x","kind":"k","timeoutSeconds":-1})", R"({"jobId":"x","kind":"k","timeoutSeconds":2.5})",
        R"({"kind":"k"})", R"({"jobId":"x","kind":5})"}) {
    auto r = a.h.run("agent_run_job", Json{{"job", Json::parse(bad)}});
    ASSERT_FALSE(r.ok()) << bad;
    // Only the start of the message is fixed; what follows differs with the kind of fault.
    EXPECT_EQ(r.error().rfind("invalid args `job` for command `agent_run_job`: ", 0), 0u) << r.error();
  }
  auto missing = a.h.run("agent_run_job", Json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("missing required key job"), std::string::npos);
  EXPECT_TRUE(a.h.app.events().empty());
  // The narrow prefix keeps the fixture's own POST to /api/sync/devices out of the count.
  EXPECT_EQ(count_requests(a, "POST", "/api/device-agent/"), 0);
}

TEST(Connections, FetchFailures) {
  Agent a;
  // Unknown to the service.
  auto run = a.run(a.job("sftp_list", 999));
  EXPECT_EQ(run.error(), "Bağlantı bilgisi alınamadı (HTTP 404)");
  // An answer that is not JSON.
  auto conn = a.connection("ssh", {{"host", "h"}});
  // Status 200 with an HTML body gets past the status check, so the failure has to come from
  // decoding.
  a.svc.add_fault({{"method", "GET"},
                   {"path", "/api/connections/" + std::to_string(conn)},
                   {"status", 200},
                   {"body", "<html>"},
                   {"contentType", "text/html"}});
  run = a.run(a.job("sftp_list", conn));
  EXPECT_EQ(run.error(), "error decoding response body for url (" + a.svc.origin() + "/api/connections/" +
                             std::to_string(conn) + ")");
  // Out-of-range ports fail before any connection is tried; missing hosts too.
  for (auto& [kind, data, err] : std::vector<std::tuple<std::string, Json, std::string>>{
           {"ssh_exec", {{"host", "127.0.0.1"}, {"port", 70000}}, "Geçersiz port: 70000"},
           {"redis_get", {{"host", "127.0.0.1"}, {"port", -1}}, "Geçersiz port: -1"},
           {"ssh_exec", {{"host", ""}}, "Bağlantıda host yok"},
           {"redis_get", Json::object(), "host yok"},
       }) {
    // The stored type must fit the tool, so it is taken from the kind: "ssh_exec" gives "ssh",
    // "redis_get" gives "redis".
    auto id = a.connection(kind.starts_with("ssh") ? "ssh" : "redis", data);
    // Both tools get the same arguments, `command` for one and `key` for the other, so no case can
    // fail over a missing argument instead of its host or port.
    auto r = a.run(a.job(kind, id, {{"command", "true"}, {"key", "k"}}));
    EXPECT_EQ(r.error(), err) << kind << " " << data.dump();
  }
  // A command that is not a string counts as missing; the number 5 is not turned into text.
  EXPECT_EQ(a.run(a.job("ssh_exec", conn, {{"command", 5}})).error(), "command yok");
}

// An identity needs both the id and a non-empty key. Anything less answers null as a success, not
// as an error.
TEST(Identity, FromTheSyncSettings) {
  struct Case {
    std::optional<std::int64_t> id;
    std::optional<std::string> key;
    Json want;
  };
  const Case cases[] = {
      {7, "anahtar", {{"deviceId", 7}, {"deviceKey", "anahtar"}}},
      {7, "", nullptr},
      {std::nullopt, "anahtar", nullptr},
      {7, std::nullopt, nullptr},
  };
  for (auto& c : cases) {
    testing_support::TempDir dir;
    devsync::SyncConfig cfg;
    cfg.deviceId = c.id;
    cfg.deviceKey = c.key;
    // Saved before the harness is built on the same data directory, so the settings are there when
    // it starts.
    ASSERT_TRUE(devsync::save_cfg(dir / "data" / "sync", cfg).ok());
    testing_support::CommandHarness h(dir / "data", dir / "cache");
    auto r = h.run("agent_identity");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(DeviceSettings, PutAndItsFailures) {
  Agent a;
  Json body = {{"enabled", true}, {"allowAllConnections", false}, {"connectionIds", {3, 4}}};
  auto ok = a.h.run("agent_device_put", Json{{"deviceId", a.device_id}, {"body", body}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ((*ok)["connectionIds"], Json::array({3, 4}));
  EXPECT_EQ((*ok)["enabled"], true);
  std::string path = "/api/device-agent/devices/" + std::to_string(a.device_id);
  for (auto& r : a.svc.request_log())
    if (r["method"] == "PUT") {
      // The log keeps the body as text; parsing it compares the values, whatever the spacing.
      EXPECT_EQ(Json::parse(r["body"].get<std::string>()), body);
    }

  struct Case {
    Json fault;
    Json want;  // a text is the failure, anything else the answer
  };
  // A refusal is worded by the body's `error` when that is a non-empty string, otherwise by the
  // status. A success whose body is empty or not JSON answers null.
  const Case cases[] = {
      {{{"status", 403}, {"body", "<html>no</html>"}, {"contentType", "text/html"}}, "HTTP 403"},
      {{{"status", 403}, {"body", {{"error", ""}}}}, "HTTP 403"},
      {{{"status", 403}, {"body", {{"error", "device_required"}}}}, "device_required"},
      {{{"status", 204}, {"body", ""}}, nullptr},
      {{{"status", 200}, {"body", "not json"}, {"contentType", "text/plain"}}, nullptr},
  };
  for (auto& c : cases) {
    Json f = c.fault;
    f["method"] = "PUT";
    f["path"] = path;
    a.svc.add_fault(f);
    auto r = a.h.run("agent_device_put", Json{{"deviceId", a.device_id}, {"body", body}});
    // The type of `want` chooses the branch: a string is the expected error, null the expected
    // answer.
    if (c.want.is_string()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want.get<std::string>());
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.want);
    }
  }
  // Without the device's credentials the service refuses, in its own words.
  ASSERT_TRUE(
      a.h.states.get<devsync::ServiceState>()->change_config([](devsync::SyncConfig& c) { c.deviceKey.reset(); }));
  auto refused = a.h.run("agent_device_put", Json{{"deviceId", a.device_id}, {"body", body}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "device_required");
  // The id must be a number; the text "7" is not converted.
  auto bad = a.h.run("agent_device_put", Json{{"deviceId", "7"}, {"body", body}});
  EXPECT_FALSE(bad.ok());
}

}  // namespace
