#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "sync/block_io.h"
#include "sync/safe_fs.h"

namespace devsync {

namespace {

constexpr std::size_t kHashChunk = 1u << 20;
constexpr std::size_t kChunks = 8;
// Written data is handed to the disk in steps of this size, so that the
// flush before the rename finds little left to do.
constexpr off_t kFlushStep = 8 << 20;

}  // namespace

// Two threads consume every chunk in order: one the whole-file digest, the
// other the block digests and the write. A chunk slot is reused once both are
// past it.
struct HashSink::Pipe {
  Pipe(int fd, const OnBlock& on_block, std::size_t bare_below) : fd(fd), blocks(on_block, bare_below) {
    for (auto& c : chunks) c.reset(new char[kHashChunk]);
    whole_th = std::thread([this] { whole_loop(); });
    block_th = std::thread([this] { block_loop(); });
  }
  ~Pipe() {
    close();
    join();
  }
  void join() {
    if (whole_th.joinable()) whole_th.join();
    if (block_th.joinable()) block_th.join();
  }

  // Publishes the chunk being filled; waits for a free slot.
  void publish() {
    std::unique_lock lk(mu);
    ++produced;
    cv.notify_all();
    cv.wait(lk, [this] { return produced - std::min(whole_done, block_done) < kChunks; });
    fill = 0;
  }
  void close() {
    std::lock_guard lk(mu);
    if (ended) return;
    ended = true;
    cv.notify_all();
  }
  char* slot(std::size_t seq) { return chunks[seq % kChunks].get(); }

  // Waits for chunk `seq` (false once the data ended before it).
  bool wait_for(std::size_t seq) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return produced > seq || ended; });
    return produced > seq;
  }
  void done(std::size_t& counter) {
    std::lock_guard lk(mu);
    ++counter;
    cv.notify_all();
  }

  void whole_loop() {
    for (std::size_t seq = 0; wait_for(seq); ++seq) {
      whole.update(slot(seq), sizes[seq % kChunks]);
      done(whole_done);
    }
  }
  void block_loop() {
    off_t written = 0, flushed = 0;
    for (std::size_t seq = 0; wait_for(seq); ++seq) {
      const char* d = slot(seq);
      std::size_t n = sizes[seq % kChunks];
      if (fd >= 0 && !failed.load()) {
        auto w = write_all(fd, d, n);
        if (!w) {
          error = w.error();
          failed = true;
        }
        written += static_cast<off_t>(n);
        if (written - flushed >= kFlushStep) {
          ::sync_file_range(fd, flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
          flushed = written;
        }
      }
      blocks.update(d, n);
      done(block_done);
    }
  }

  int fd;
  std::unique_ptr<char[]> chunks[kChunks];
  std::size_t sizes[kChunks] = {};
  std::size_t fill = 0;  // bytes in the chunk being filled (slot `produced`)
  std::mutex mu;
  std::condition_variable cv;
  std::size_t produced = 0, whole_done = 0, block_done = 0;
  bool ended = false;
  std::atomic<bool> failed{false};
  std::string error;
  core::Sha256 whole;
  BlockDigests blocks;
  std::thread whole_th, block_th;
};

HashSink::HashSink(int fd, bool parallel, const OnBlock& on_block, std::size_t bare_below) : fd_(fd) {
  if (parallel) pipe_ = std::make_unique<Pipe>(fd, on_block, bare_below);
}

HashSink::~HashSink() = default;

core::Result<void> HashSink::write(const char* data, std::size_t len) {
  if (!pipe_) {
    QTRY(write_all(fd_, data, len));
    hasher_.update(data, len);
    return {};
  }
  Pipe& p = *pipe_;
  if (p.failed.load()) return core::fail("{}", p.error);
  size_ += len;
  while (len > 0) {
    // Only this thread touches the slot being filled: the consumers are behind it.
    std::size_t take = std::min(len, kHashChunk - p.fill);
    std::memcpy(p.slot(p.produced) + p.fill, data, take);
    p.fill += take;
    p.sizes[p.produced % kChunks] = p.fill;
    data += take;
    len -= take;
    if (p.fill == kHashChunk) p.publish();
  }
  return {};
}

core::Result<FileHash> HashSink::finish() {
  if (!pipe_) return hasher_.finish();
  Pipe& p = *pipe_;
  if (p.fill > 0) p.publish();
  p.close();
  p.join();
  if (p.failed.load()) return core::fail("{}", p.error);
  FileHash r;
  r.blocks = p.blocks.finish();
  r.hash = core::hex(p.whole.finish());
  r.size = size_;
  return r;
}

}  // namespace devsync
