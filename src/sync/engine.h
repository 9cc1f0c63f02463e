// The one engine of the process: a thread that runs the passes of the sync
// loop (watch, debounce, scan and commit, heartbeat, pull) until stopped, and
// the work it schedules.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/fs_watch.h"
#include "sync/state.h"

namespace devsync {

// Owns the engine thread. A start sets `running` and a new generation under
// the state's lock; an engine whose generation is no longer current ends at its
// next check, and a new engine first waits for the old thread to end, so two
// engines never work at the same time.
class EngineSlot {
 public:
  ~EngineSlot();
  // Starts an engine unless one is meant to run; false when one already runs.
  bool start(core::App& app, SyncState& st);
  // Clears `running` and aborts the engine's requests in flight; does not wait.
  void stop(SyncState& st);
  // stop, then wait until the engine thread has ended.
  void stop_and_wait(SyncState& st);
  // True while `gen` is the current generation and `running` is set (`in` read under the lock).
  bool current(const Inner& in, std::uint64_t gen) const;
  using Body = std::function<void(core::App&, SyncState&, std::uint64_t, std::shared_ptr<std::atomic<bool>>)>;
  // Tests only: what the engine thread runs instead of run_engine.
  void set_body(Body body) { body_ = std::move(body); }

 private:
  std::mutex mu_;
  std::thread thread_;
  std::atomic<std::uint64_t> gen_{0};
  std::shared_ptr<std::atomic<bool>> cancel_;
  Body body_;
};

// The heartbeat: true for a 2xx answer, false for none or another status,
// none when no client could be built.
std::optional<bool> heartbeat(SyncState& st, const RunCtx& ctx = {});

// The engine loop. A pass ends the loop once the engine is stopped, watches
// new folders, takes in the file events, and while paused only shows it and
// waits 5 s; otherwise it takes the paths quiet for 3 s, pulls first while a
// mirror's roots are unknown, scans and commits (everything every 600 s, or
// every 60 s while some folders go unwatched; else the quiet paths), sends the
// heartbeat every 60 s and pulls when asked or every 60 s; a pull that has run
// 2 s stops at the end of a page once paths are due, and goes on in the next
// pass after their scan. Between passes it
// waits up to a second, less when woken. The work is reached through `Ops` so
// that tests can step the clock and count calls.
class Engine {
 public:
  struct Ops {
    std::function<core::Result<void>(const std::optional<std::vector<std::string>>&)> scan;
    std::function<core::Result<void>()> pull;
    std::function<std::optional<bool>()> heartbeat;
  };
  Engine(core::App& app, SyncState& st, std::uint64_t gen, Ops ops);
  ~Engine();

  // Watches the synced folders from now on; false when notification is not
  // available (full scans and sync_rescan still find changes).
  bool start_watching(std::size_t max_watches = 0);
  // Runs one pass; none when the engine is to end, else the longest wait before the next.
  std::optional<Clock::duration> pass();
  // Feeds one watcher event (the watcher's callback does this).
  void on_event(platform::FsWatcher::Event ev);
  // The pull's yield: takes in the file events; true once the pull has run
  // 2 s and a path is past its debounce (what the next pass scans). The
  // first pull before a scan never gives way. Engine thread only.
  bool pull_gives_way();
  // Passes and waits until the generation is no longer current.
  void run();

 private:
  bool alive() const;
  bool due(Clock::time_point since, std::chrono::seconds interval, Clock::time_point now) const;
  void watch_folders();
  void drain();
  // The steps of a pass, in their order.
  // The pending paths past their debounce; `first_pull`: a mirror waits for its roots.
  std::vector<std::string> take_quiet_paths(bool& first_pull);
  void first_pull_before_scan();
  // A full scan when due, else the quiet paths; a failure is shown and tried again soon.
  void scan_step(std::vector<std::string>& dirty);
  void heartbeat_step();
  // The pull when asked or due; false when the engine was stopped meanwhile.
  bool pull_step();

  core::App& app_;
  SyncState& st_;
  std::uint64_t gen_;
  Ops ops_;
  std::unique_ptr<platform::FsWatcher> watcher_;
  std::set<std::string> watched_;
  std::mutex events_mu_;
  std::vector<std::string> events_;
  bool overflow_ = false;
  Clock::time_point last_full_, last_pull_, last_heartbeat_;
  std::optional<Clock::time_point> pull_started_;      // of the pull running, when it may give way
  std::optional<Clock::time_point> first_pull_tried_;  // while the first-pull rule holds
};

// The engine task body: runs until `gen` stops being current.
void run_engine(core::App& app, SyncState& st, std::uint64_t gen, std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace devsync
