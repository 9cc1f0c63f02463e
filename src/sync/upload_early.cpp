// Blocks of large files sent while they are hashed (see EarlyBlocks).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/sha256.h"
#include "sync/block_io.h"
#include "sync/scan.h"

namespace devsync {

namespace {

// As many connections as the run's own upload uses for large blocks: memory
// stays within a few blocks.
constexpr std::size_t kEarlyWorkers = 4;
// A check asks about at most this many blocks: those added while the last one was out.
constexpr std::size_t kEarlyCheck = 16;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

struct Item {
  std::string local;
  std::string rel;
  std::int64_t size;
  std::size_t index;
  std::string hash;
};

}  // namespace

struct EarlyBlocks::Impl {
  core::App& app;
  SyncState& st;
  const RunCtx& ctx;
  Client c;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Item> queue;
  std::size_t busy = 0;
  bool ending = false, failed = false, shown_any = false;
  std::chrono::steady_clock::time_point shown = std::chrono::steady_clock::now() - kProgressEvery;
  std::vector<std::thread> pool;

  Impl(core::App& app, SyncState& st, const RunCtx& ctx, Client client)
      : app(app), st(st), ctx(ctx), c(std::move(client)) {
    for (std::size_t w = 0; w < kEarlyWorkers; ++w) pool.emplace_back([this] { work(); });
  }

  void show(const Item& it) {
    {
      std::lock_guard lk(mu);
      auto now = std::chrono::steady_clock::now();
      if (now - shown < kProgressEvery) return;
      shown = now;
      shown_any = true;
    }
    const std::size_t count = std::max<std::size_t>(1, (static_cast<std::uint64_t>(std::max<std::int64_t>(it.size, 0)) +
                                                        kBlockSize - 1) / kBlockSize);
    const float progress = std::min(1.0f, static_cast<float>((it.index + 0.5) / count));
    const std::string name = last_component(it.rel);
    set_status(app, st, [&](Status& s) { s.transferring = Transfer{name, progress, "up"}; });
  }

  // One block the service lacks: read again, checked against its digest, sent.
  bool send(const Item& it) {
    auto bytes = read_block(it.local, it.index);
    if (!bytes) return false;
    if (core::sha256_hex(*bytes) != it.hash) return true;  // changed: the run's own upload sees to it
    show(it);
    return static_cast<bool>(upload_block(c, it.hash, std::move(*bytes)));
  }

  void work() {
    for (;;) {
      std::vector<Item> batch;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return !queue.empty() || ending; });
        if (queue.empty()) return;
        while (!queue.empty() && batch.size() < kEarlyCheck) {
          batch.push_back(std::move(queue.front()));
          queue.pop_front();
        }
        ++busy;
      }
      bool ok = !ctx.stopped();
      if (ok) {
        std::vector<std::string> hashes;
        for (const auto& it : batch) hashes.push_back(it.hash);
        auto missing = check_blocks(c, hashes);
        ok = static_cast<bool>(missing);
        for (std::size_t k = 0; ok && k < batch.size(); ++k) {
          if (ctx.stopped()) ok = false;
          else if (std::find(missing->begin(), missing->end(), batch[k].hash) != missing->end()) ok = send(batch[k]);
        }
      }
      std::lock_guard lk(mu);
      --busy;
      if (!ok && !failed) {
        failed = true;  // nothing more is started; the run's own upload takes over
        queue.clear();
      }
      cv.notify_all();
    }
  }

  void add(Item it) {
    std::lock_guard lk(mu);
    if (failed || ending) return;
    queue.push_back(std::move(it));
    cv.notify_one();
  }

  void drain() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return queue.empty() && busy == 0; });
  }

  ~Impl() {
    {
      std::lock_guard lk(mu);
      ending = true;
      queue.clear();
    }
    cv.notify_all();
    for (auto& t : pool) t.join();
    if (shown_any) set_status(app, st, [](Status& s) { s.transferring.reset(); });
  }
};

EarlyBlocks::EarlyBlocks(core::App& app, SyncState& st, const RunCtx& ctx) {
  std::optional<Client> c;
  {
    std::lock_guard lk(st.mu);
    if (auto built = client(st.inner)) c = std::move(*built);
  }
  if (!c) return;
  c->set_cancel(ctx.cancel);
  impl_ = std::make_unique<Impl>(app, st, ctx, std::move(*c));
}

EarlyBlocks::~EarlyBlocks() = default;

void EarlyBlocks::add(const std::string& local, const std::string& rel, std::int64_t size, std::size_t index,
                      std::string hash) {
  if (impl_) impl_->add({local, rel, size, index, std::move(hash)});
}

void EarlyBlocks::finish() {
  if (impl_) impl_->drain();
}

}  // namespace devsync
