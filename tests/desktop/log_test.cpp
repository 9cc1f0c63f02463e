// What --verbose writes: quorin-cmd with its log in a file goes through a
// sign-in and device registration, a sync pass, a database connection with a
// password and an assistant job, and the log tells each of them without any of
// the secrets that passed through (session token, device key, passwords, the
// job's SQL).
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/http.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/runner_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::OJson;

// std::string must not be built from a null pointer, so an unset variable reads as an empty one;
// the choice of server below treats the two alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TEST(Log, VerboseTellsWhatHappenedAndNoSecret) {
  testing_support::FakeService svc;
  testing_support::TempDir home;
  const fs::path log = home / "stderr.log";
  const std::string token = svc.make_user("log-user");

  // The real server when the suite started one, else a port nobody listens on:
  // the password travels either way.
  const bool pg = !env("QUORIN_TEST_PG_PORT").empty();
  // Both the page's connection and the stored one for the job are made from this object, so one
  // password travels by two routes.
  OJson db = {{"host", "127.0.0.1"},
              {"port", pg ? std::stoi(env("QUORIN_TEST_PG_PORT")) : testing_support::free_port()},
              {"database", pg ? env("QUORIN_TEST_PG_DATABASE") : "quorin"},
              {"username", pg ? env("QUORIN_TEST_PG_USER") : "quorin"},
              {"password", pg ? env("QUORIN_TEST_PG_PASSWORD") : "pw-never-logged-7781"}};
  // Taken from the object that is sent, so the search at the end looks for the password in use
  // whichever server was chosen.
  const std::string password = db["password"];
  const std::string wrong_password = "wrong-pw-never-logged-5512";
  const std::string sql_secret = "literal-never-logged-9034";

  fs::create_directories(home / "Docs");
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the runner starts.
  std::ofstream(home / "Docs/note.txt") << "a file for the first pass\n";
  // Declared outside the block because the log is searched for it after the runner has ended.
  std::string device_key;
  {
    testing_support::RunnerClient rc(home.path(), {}, {"--verbose"}, log);
    auto reg =
        rc.call("sync_register", testing_support::register_args(token, svc.origin(), "Log device", home / "Docs"));
    ASSERT_TRUE(reg.ok) << reg.error;
    const std::int64_t device_id = reg.result["deviceId"];
    // The key is taken from the runner's stored configuration, which registration has written by
    // now.
    OJson cfg = OJson::parse(testing_support::read_file(rc.data_dir() / "sync/config.json"));
    device_key = cfg["deviceKey"];
    ASSERT_FALSE(device_key.empty());

    ASSERT_TRUE(rc.call("sync_start", {{"token", token}, {"api", svc.origin()}}).ok);
    // The first pass uploads the file and commits it.
    bool idle = false;
    // Waits for up to a minute in steps of a second. A status without a lastSyncAt string, or a
    // second without any status, just goes round again.
    for (auto end = std::chrono::steady_clock::now() + 60s; !idle && std::chrono::steady_clock::now() < end;) {
      auto st = rc.wait_event("sync:status", 1s);
      idle = st && (*st)["lastSyncAt"].is_string();
    }
    EXPECT_TRUE(idle) << "no finished sync pass: " << rc.call("sync_status").result.dump();

    OJson page = db;
    page["sessionId"] = "page";
    page["dbType"] = "postgresql";
    auto connected = rc.call("db_connect", page, 60s);
    // Without a server the call has to fail, but the password has been handed to the runner all
    // the same.
    EXPECT_EQ(connected.ok, pg) << connected.error;
    if (pg) {
      // A session of its own keeps the refused attempt apart from the open "page". It needs the
      // real server: on a dead port the password would not be what failed.
      page["sessionId"] = "wrong";
      page["password"] = wrong_password;
      EXPECT_FALSE(rc.call("db_connect", page, 60s).ok);
    }

    // An assistant job on a stored connection that holds the password.
    OJson data = db;
    data["dbType"] = "PostgreSQL";
    core::http::Request req;
    req.method = "POST";
    req.url = svc.origin() + "/api/connections";
    req.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    req.body = OJson{{"type", "database"}, {"name", "sunucu"}, {"connectionData", data}}.dump();
    auto stored = core::http::perform(req);
    ASSERT_TRUE(stored.ok()) << stored.error();
    const std::string& body = stored->body;
    // With exceptions off, a body that is not JSON gives a discarded value, for which contains is
    // false; the assertion then prints the body instead of the parser throwing.
    OJson made = OJson::parse(body, nullptr, false);
    ASSERT_TRUE(made.contains("id")) << body;
    OJson job = {{"jobId", "log-job-1"},
                 {"kind", "db_query"},
                 {"connectionId", made["id"]},
                 {"connectionName", "sunucu"},
                 {"args", {{"query", "SELECT '" + sql_secret + "' AS v"}}}};
    // The fake service gets the job together with the user's token and the device it is meant for;
    // the runner is handed the plain job.
    OJson announced = job;
    announced["token"] = token;
    announced["deviceId"] = device_id;
    svc.request("POST", "/__test/agent/jobs", announced.dump());
    ASSERT_TRUE(rc.call("agent_run_job", {{"job", job}}).ok);
    bool finished = false;
    for (auto end = std::chrono::steady_clock::now() + 60s; !finished && std::chrono::steady_clock::now() < end;) {
      auto ev = rc.wait_event("agent:job", 1s);
      // Any status but "running" ends the wait, success or not, because without a server the query
      // cannot succeed.
      finished = ev && (*ev)["status"] != "running";
    }
    EXPECT_TRUE(finished);
    ASSERT_TRUE(rc.call("sync_stop").ok);
    // The runner has to exit before the log is read, or its last lines, such as the one for the
    // stopped sync, could be missing.
    EXPECT_EQ(rc.finish(60s), 0);
  }

  const std::string text = testing_support::read_file(log);
  // The last entry depends on the server: a line for the connection when there is one, the failure
  // to connect when there is not.
  for (const char* line : {"sync: motor başladı", "sync: tam tarama", "sync: motor durdu",
                           "ajan log-job-1: db_query işi başladı", pg ? "db: postgresql 127.0.0.1" : "bağlanılamadı"})
    EXPECT_NE(text.find(line), std::string::npos) << "no line with \"" << line << "\" in\n" << text;
  EXPECT_NE(text.find("quorin-DEBUG"), std::string::npos) << "no debug line in\n" << text;
  struct Secret {
    const char* what;
    std::string value;
  } secrets[] = {{"session token", token},
                 {"device key", device_key},
                 {"password", password},
                 {"wrong password", wrong_password},
                 {"the job's SQL", sql_secret}};
  for (const auto& s : secrets) {
    // An empty value is found at position 0 of any text and a very short one could turn up by
    // chance, so a hit would prove nothing. A configured database password must therefore have at
    // least eight characters too.
    ASSERT_GE(s.value.size(), 8u) << s.what;
    EXPECT_EQ(text.find(s.value), std::string::npos) << s.what << " in the log:\n" << text;
  }
}

}  // namespace
