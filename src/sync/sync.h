// Device sync: the engine's shared state and the block store. This is the
// whole surface other modules use; the engine lives behind it. The settings,
// the session and the service client it builds on are the service library's
// (service/service.h).
// (The namespace is devsync: POSIX already declares a global sync().)
//
// Threading: SyncState's fields sit behind the lock it shares with its
// ServiceState part, which its operations hold only for short steps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "service/service.h"

namespace devsync {

// ---------------------------------------------------------------- the shared state

using Clock = std::chrono::steady_clock;

// A monotonic clock the engine and the commands read; tests step a fake one.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual Clock::time_point now() const { return Clock::now(); }
};

// A wake-up signal that keeps at most one pending wake-up while nobody waits.
class Wake {
 public:
  void notify();
  // Waits for a notify or `d`, whichever comes first; true when notified.
  bool wait_for(Clock::duration d);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

class EngineSlot;

// Created once by the setup hook; every sync command receives it. Its fields
// and those of its ServiceState part sit behind that part's one plain mutex.
class SyncState : public ServiceState {
 public:
  SyncState();
  ~SyncState() override;  // stops the engine and waits for it

  Wake wake;
  std::atomic<bool> pull_now{false};
  std::shared_ptr<const TimeSource> clock = std::make_shared<TimeSource>();
  std::unique_ptr<EngineSlot> engine;  // the one engine of the process

 private:
  friend class Locked;  // the module's own access to the fields (sync/state.h)
};

// ---------------------------------------------------------------- block store

struct FileHash {
  std::string hash;                 // SHA-256 of the whole content
  std::uint64_t size = 0;           // bytes read
  std::vector<std::string> blocks;  // SHA-256 of each 4 MiB block, in order
};

// One read pass, both digests, one 4 MiB buffer whatever the file's size.
core::Result<FileHash> hash_file(const fs::path& path);
// Block n (at most 4 MiB; empty past the end).
core::Result<std::string> read_block(const fs::path& path, std::uint64_t n);
// The hashes among `hashes` the service lacks (POST /api/sync/blocks/check, 5000 per request).
core::Result<std::vector<std::string>> check_blocks(const Client& c, const std::vector<std::string>& hashes);
// PUT /api/sync/blocks/{hash}.
// The bytes are moved into the request.
core::Result<void> upload_block(const Client& c, const std::string& hash, std::string bytes);
// GET /api/sync/blocks/{hash}; the body must be at most 4 MiB and hash to `hash`.
core::Result<std::string> download_block(const Client& c, const std::string& hash);

}  // namespace devsync
