// A device whose service stalls every answer is left at once: however the
// runner is asked to end (its input closed, SIGTERM, app_quit), the engine's
// request in flight does not hold it.
#include <gtest/gtest.h>

#include <csignal>

#include "support/fake_service.h"
#include "support/process.h"
#include "support/runner_client.h"

namespace {

using nlohmann::json;
using testing_support::FakeService;
using testing_support::OJson;
using testing_support::RunnerClient;
using testing_support::TempDir;
using namespace std::chrono_literals;

enum class End { input_closed, sigterm, app_quit };

TEST(Quit, EndsWhileTheServiceStallsEveryAnswer) {
  FakeService svc;
  const std::string token = svc.make_user("durgun");
  const struct {
    End how;
    const char* name;
    int want;  // the exit status, -signal when one ended it
  } cases[] = {
      {End::input_closed, "input closed", 0}, {End::sigterm, "SIGTERM", -SIGTERM}, {End::app_quit, "app_quit", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    std::filesystem::create_directories(home / "Docs");
    RunnerClient rc(home.path());
    auto reg = rc.call("sync_register", testing_support::register_args(token, svc.origin(),
                                                                       std::string("Durgun ") + c.name, home / "Docs"));
    ASSERT_TRUE(reg.ok) << reg.error;
    auto start = rc.call("sync_start", {{"token", token}, {"api", svc.origin()}});
    ASSERT_TRUE(start.ok) << start.error;
    // From now on every answer to this device stalls; a pull asked (answered
    // at once) has the engine wait on one.
    const std::string hold = std::string("stall ") + c.name;
    svc.add_fault({{"prefix", "/api/"}, {"device", reg.result["deviceId"]}, {"hold", hold}, {"times", 1000000}});
    ASSERT_TRUE(rc.call("sync_pull_now").ok);
    bool held = false;
    for (auto until = std::chrono::steady_clock::now() + 60s; !held && std::chrono::steady_clock::now() < until;) {
      for (auto& h : json::parse(svc.request("GET", "/__test/held").second)) held |= h["hold"] == hold;
      if (!held) rc.wait_event("sync:status", 200ms);
    }
    ASSERT_TRUE(held) << "no request of the engine reached the service";

    auto asked = std::chrono::steady_clock::now();
    std::optional<int> status;
    if (c.how == End::input_closed) status = rc.finish(30s);
    if (c.how == End::sigterm) status = rc.end_by(SIGTERM, 30s);
    if (c.how == End::app_quit) {
      rc.send("app_quit");
      status = rc.finish(30s);
    }
    auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(status, std::optional<int>(c.want));
    // Its own bound is 1.5 s; the rest is room for a loaded machine, far
    // below the client's 600 s time-out the request would otherwise wait out.
    EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    svc.request("POST", "/__test/release", json{{"hold", hold}}.dump());
  }
}

}  // namespace
