// The one engine of the process: a thread that runs the passes of the sync
// loop (watch, debounce, scan and commit, heartbeat, pull) until stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "sync/sync.h"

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
  // True while `gen` is the current generation and `running` is set (call with st.mu held).
  bool current(const SyncState& st, std::uint64_t gen) const;

 private:
  std::mutex mu_;
  std::thread thread_;
  std::atomic<std::uint64_t> gen_{0};
  std::shared_ptr<std::atomic<bool>> cancel_;
};

// The engine task body: runs until `gen` stops being current.
void run_engine(core::App& app, SyncState& st, std::uint64_t gen, std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace devsync
