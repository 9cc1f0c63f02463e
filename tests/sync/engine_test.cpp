// The engine loop stepped through a fake clock: debounce, intervals, order of
// the work in a pass, status changes, and one engine per process.
#include <gtest/gtest.h>

#include <thread>

#include "support/fake_app.h"
#include "support/process.h"
#include "sync/engine.h"

namespace {

using namespace std::chrono_literals;
using devsync::Clock;
using devsync::Locked;

class FakeClock : public devsync::TimeSource {
 public:
  Clock::time_point now() const override { return t_; }
  void advance(Clock::duration d) { t_ += d; }

 private:
  Clock::time_point t_ = Clock::time_point(1000h);
};

struct Loop {
  testing_support::FakeApp app;
  devsync::SyncState st;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::vector<std::string> calls;  // "full", "dirty:<paths>", "pull", "beat"
  core::Result<void> scan_result = core::Result<void>{};
  core::Result<void> pull_result = core::Result<void>{};
  std::optional<bool> beat = true;
  std::function<void()> during_pull;
  std::unique_ptr<devsync::Engine> engine;

  Loop() {
    st.clock = clock;
    Locked(st)->running = true;  // generation 0 is current
    devsync::Engine::Ops ops{
        [this](const std::optional<std::vector<std::string>>& dirty) {
          if (!dirty) {
            calls.push_back("full");
          } else {
            std::string s = "dirty:";
            for (auto& p : *dirty) s += p + ",";
            calls.push_back(s);
          }
          return scan_result;
        },
        [this] {
          calls.push_back("pull");
          if (during_pull) during_pull();
          return pull_result;
        },
        [this] {
          calls.push_back("beat");
          return beat;
        },
    };
    engine = std::make_unique<devsync::Engine>(app, st, 0, std::move(ops));
  }
  std::vector<std::string> pass() {
    calls.clear();
    auto wait = engine->pass();
    if (!wait) calls.push_back("ended");
    return calls;
  }
  void touch(const std::string& path) { Locked(st)->pending[path] = clock->now(); }
};

using V = std::vector<std::string>;

TEST(EngineLoop, FirstPassScansFullyBeatsAndPulls) {
  Loop l;
  l.st.pull_now = true;
  EXPECT_EQ(l.pass(), (V{"full", "beat", "pull"}));
  EXPECT_FALSE(l.st.pull_now.load());
  EXPECT_EQ(l.pass(), V{});
}

TEST(EngineLoop, DebounceTakesWholeSeconds) {
  Loop l;
  l.pass();
  l.touch("/r/a.txt");
  l.clock->advance(2900ms);
  EXPECT_EQ(l.pass(), V{});
  l.clock->advance(100ms);
  EXPECT_EQ(l.pass(), V{"dirty:/r/a.txt,"});
  EXPECT_TRUE(Locked(l.st)->pending.empty());
  // A path whose events keep coming every 2 s is never due.
  for (int i = 0; i < 5; ++i) {
    l.touch("/r/busy");
    l.clock->advance(2s);
    EXPECT_EQ(l.pass(), V{});
  }
  // Once its events stop it is due after 3 s; an instant later than now counts as 0 s.
  Locked(l.st)->pending["/r/future"] = l.clock->now() + 10s;
  l.clock->advance(1s);
  EXPECT_EQ(l.pass(), V{"dirty:/r/busy,"});
  l.clock->advance(11999ms);  // 2.999 s past the future instant
  EXPECT_EQ(l.pass(), V{});
  l.clock->advance(1ms);
  EXPECT_EQ(l.pass(), V{"dirty:/r/future,"});
}

TEST(EngineLoop, FullScanAfterStrictlyMoreThanTenMinutes) {
  Loop l;
  l.pass();
  l.clock->advance(59s);
  l.pass();  // no heartbeat or pull yet
  l.clock->advance(600s - 59s);
  auto calls = l.pass();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "full"), 0);
  l.clock->advance(1ms);
  calls = l.pass();
  EXPECT_EQ(calls.front(), "full");
  // Due paths are dropped into a full scan, not scanned on their own too.
  l.touch("/r/x");
  l.clock->advance(601s);
  EXPECT_EQ(l.pass(), (V{"full", "beat", "pull"}));
}

// A long pull (the read-back of a large first sync) lets the watcher's paths
// go: once it has run 2 s, a path past its debounce makes it give way, and the
// next pass scans the path before the pull goes on. The first pull before a
// scan never gives way.
TEST(EngineLoop, LongPullGivesWayToDuePaths) {
  Loop l;
  l.pass();
  std::vector<bool> asked;
  l.during_pull = [&] {
    auto& c = *l.clock;
    l.engine->on_event({{"/r/a"}, false});  // taken in by the first question
    asked.push_back(l.engine->pull_gives_way());
    c.advance(2s);
    asked.push_back(l.engine->pull_gives_way());  // run 2 s, but /r/a only 2 s quiet
    Locked(l.st)->pending["/r/b"] = c.now() - 2s;
    asked.push_back(l.engine->pull_gives_way());
    c.advance(1s);
    asked.push_back(l.engine->pull_gives_way());  // both past the debounce
    l.st.pull_now = true;                         // what a pull that gave way asks
  };
  l.clock->advance(61s);
  EXPECT_EQ(l.pass(), (V{"beat", "pull"}));
  EXPECT_EQ(asked, (std::vector<bool>{false, false, false, true}));
  l.during_pull = nullptr;
  EXPECT_EQ(l.pass(), (V{"dirty:/r/a,/r/b,", "pull"}));

  // A pull that runs before the scan, while a mirror's roots are unknown.
  Locked(l.st)->cfg.mirrors = {{.sourceDeviceId = 7, .sourcePath = "", .enabled = true}};
  asked.clear();
  l.during_pull = [&] {
    Locked(l.st)->pending["/r/c"] = l.clock->now() - 10s;
    l.clock->advance(5s);
    asked.push_back(l.engine->pull_gives_way());
    Locked(l.st)->roots_cache[7] = {};
  };
  EXPECT_EQ(l.pass().front(), "pull");
  EXPECT_EQ(asked, std::vector<bool>{false});
}

TEST(EngineLoop, HeartbeatMovesBetweenIdleAndOffline) {
  Loop l;
  l.beat = false;
  l.pass();
  EXPECT_EQ(Locked(l.st)->status.state, "offline");
  l.beat = true;
  l.clock->advance(60s);
  auto calls = l.pass();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "beat"), 0);  // 60 s exactly is not more than 60 s
  l.clock->advance(1ms);
  Locked(l.st)->status.error = "old";
  l.pass();
  EXPECT_EQ(Locked(l.st)->status.state, "idle");
  EXPECT_FALSE(Locked(l.st)->status.error);
  // A failed heartbeat while syncing changes nothing but is still announced.
  Locked(l.st)->status.state = "syncing";
  l.beat = false;
  l.clock->advance(61s);
  auto before = l.app.events().size();
  l.pass();
  EXPECT_EQ(Locked(l.st)->status.state, "syncing");
  EXPECT_GT(l.app.events().size(), before);
  // No client: no heartbeat request counted as failed.
  l.beat = std::nullopt;
  Locked(l.st)->status.state = "idle";
  l.clock->advance(61s);
  l.pass();
  EXPECT_EQ(Locked(l.st)->status.state, "idle");
}

// While a mirror is on and no roots are loaded, the first pull runs before the
// scan, but not in every pass: whether it failed or went through without
// loading any roots (every roots request refused), the next try waits 10 s.
TEST(EngineLoop, FirstPullBacksOffWhileNoRootsAreLoaded) {
  Loop l;
  Locked(l.st)->cfg.mirrors = {{.sourceDeviceId = 7, .sourcePath = "", .enabled = true}};
  l.st.pull_now = true;
  EXPECT_EQ(l.pass(), (V{"pull", "full", "beat", "pull"}));
  for (int i = 0; i < 9; ++i) {
    l.clock->advance(1s);
    EXPECT_EQ(l.pass(), V{}) << "the pull went through but loaded no roots; pass " << i;
  }
  l.pull_result = core::fail("error sending request for url (x): refused");
  l.clock->advance(1s);
  EXPECT_EQ(l.pass(), V{"pull"});
  EXPECT_EQ(Locked(l.st)->status.state, "idle");  // a failed first pull is only logged
  for (int i = 0; i < 9; ++i) {
    l.clock->advance(1s);
    EXPECT_EQ(l.pass(), V{}) << "failing; pass " << i;
  }
  l.clock->advance(1s);
  EXPECT_EQ(l.pass(), V{"pull"});
  // Roots loaded: the rule no longer holds.
  Locked(l.st)->roots_cache[7] = {};
  l.pull_result = core::Result<void>{};
  l.clock->advance(1s);
  EXPECT_EQ(l.pass(), V{});
  // A mirror command empties the cache: the first pull comes at once again.
  Locked(l.st)->roots_cache.clear();
  l.clock->advance(1s);
  EXPECT_EQ(l.pass(), V{"pull"});
}

TEST(EngineLoop, FailuresBecomeStatusAndEvents) {
  Loop l;
  l.scan_result = core::fail("disk");
  l.pull_result = core::fail(core::Code::network, "error sending request for url (x): refused");
  l.st.pull_now = true;
  l.pass();
  auto err = l.app.wait_event("sync:error", 1s);
  ASSERT_TRUE(err);
  EXPECT_EQ((*err)["message"], "Tarama/yükleme: disk");
  EXPECT_EQ(Locked(l.st)->status.state, "offline");
  EXPECT_EQ(Locked(l.st)->status.error, "Sunucuya ulaşılamıyor");
  l.pull_result = core::fail("HTTP 418: teapot");
  l.st.pull_now = true;
  l.pass();
  EXPECT_EQ(Locked(l.st)->status.state, "error");
  EXPECT_EQ(Locked(l.st)->status.error, "Sunucudan çekme: HTTP 418: teapot");
}

// A scan that fails (the service out of reach) keeps its changes: the paths
// are scanned again 10 s later, the whole tree a minute later, not only at
// the next ten-minute scan.
TEST(EngineLoop, FailedScanIsTriedAgain) {
  Loop l;
  l.scan_result = core::fail(core::Code::network, "error sending request for url (x): refused");
  EXPECT_EQ(l.pass().front(), "full");
  l.scan_result = core::Result<void>{};
  l.clock->advance(60s);
  auto calls = l.pass();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "full"), 0);
  l.clock->advance(1ms);
  EXPECT_EQ(l.pass().front(), "full");

  l.scan_result = core::fail(core::Code::network, "error sending request for url (x): refused");
  l.touch("/r/a.txt");
  l.clock->advance(3s);
  EXPECT_EQ(l.pass(), V{"dirty:/r/a.txt,"});
  EXPECT_EQ(Locked(l.st)->status.state, "error");
  EXPECT_EQ(Locked(l.st)->pending.count("/r/a.txt"), 1u);
  l.scan_result = core::Result<void>{};
  l.clock->advance(9s);
  EXPECT_EQ(l.pass(), V{});
  l.clock->advance(1s);
  EXPECT_EQ(l.pass(), V{"dirty:/r/a.txt,"});
  EXPECT_TRUE(Locked(l.st)->pending.empty());
}

TEST(EngineLoop, PausedPassDoesNothingButSayItIsPaused) {
  Loop l;
  Locked(l.st)->cfg.paused = true;
  l.st.pull_now = true;
  l.touch("/r/a");
  l.clock->advance(10s);
  EXPECT_EQ(l.pass(), V{});
  EXPECT_EQ(Locked(l.st)->status.state, "paused");
  EXPECT_TRUE(l.st.pull_now.load());
  EXPECT_EQ(Locked(l.st)->pending.size(), 1u);
  EXPECT_EQ(Locked(l.st)->status.queued, 1u);  // the card says a change waits, not "Her şey güncel"
  Locked(l.st)->cfg.paused = false;
  EXPECT_EQ(l.pass(), (V{"full", "beat", "pull"}));
}

TEST(EngineLoop, WatcherOverflowAsksForAFullScan) {
  Loop l;
  l.pass();
  l.engine->on_event({{"/r/a"}, false});
  l.clock->advance(1s);
  EXPECT_EQ(l.pass(), V{});
  EXPECT_EQ(Locked(l.st)->pending.count("/r/a"), 1u);
  l.engine->on_event({{}, true});
  EXPECT_EQ(l.pass().front(), "full");
}

TEST(EngineLoop, EndsOnceNotCurrent) {
  Loop l;
  Locked(l.st)->running = false;
  EXPECT_EQ(l.pass(), V{"ended"});
}

// A start while another engine is still ending waits for it: the bodies never overlap.
TEST(EngineSlot, OneEngineAtATime) {
  testing_support::FakeApp app;
  devsync::SyncState st;
  std::atomic<int> active{0}, most{0}, runs{0};
  st.engine->set_body([&](core::App&, devsync::SyncState& s, std::uint64_t gen, auto) {
    int now = ++active;
    most = std::max(most.load(), now);
    ++runs;
    for (;;) {
      if (!s.engine->current(*Locked(s), gen)) break;
      s.wake.wait_for(50ms);
    }
    std::this_thread::sleep_for(100ms);  // a long last step after the stop was seen
    --active;
  });
  EXPECT_TRUE(st.engine->start(app, st));
  EXPECT_FALSE(st.engine->start(app, st));  // one is running: no second
  st.engine->stop(st);
  EXPECT_TRUE(st.engine->start(app, st));
  st.engine->stop(st);
  EXPECT_TRUE(st.engine->start(app, st));
  st.engine->stop_and_wait(st);
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(active.load(), 0);
}

}  // namespace

namespace {

// The folders the engine makes for writable share mirrors: a shared folder's
// own, and for a shared file only the folder it goes in, never a folder at
// the file's path that would keep the file out.
TEST(EngineLoop, ShareMirrorFoldersLeaveAFilesPathFree) {
  Loop l;
  testing_support::TempDir root;
  {
    Locked in(l.st);
    in->cfg.mirrorRoot = root.path().string();
    in->cfg.shareMirrors = {{.shareId = 1,
                             .ownerUsername = "deniz",
                             .deviceId = 7,
                             .deviceSlug = "pc",
                             .path = "Team/Plans",
                             .kind = "dir",
                             .mode = "rw",
                             .enabled = true},
                            {.shareId = 2,
                             .ownerUsername = "deniz",
                             .deviceId = 7,
                             .deviceSlug = "pc",
                             .path = "Notes/todo.txt",
                             .kind = "file",
                             .mode = "rw",
                             .enabled = true}};
  }
  if (!l.engine->start_watching()) GTEST_SKIP() << "no file notification here";
  l.pass();
  EXPECT_TRUE(std::filesystem::is_directory(root / "deniz/pc/Team/Plans"));
  EXPECT_TRUE(std::filesystem::is_directory(root / "deniz/pc/Notes"));
  EXPECT_FALSE(std::filesystem::exists(root / "deniz/pc/Notes/todo.txt"));
}

}  // namespace
