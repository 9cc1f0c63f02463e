// Blocks of large files sent while they are hashed (see EarlyBlocks).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>

#include "core/log.h"
#include "core/sha256.h"
#include "sync/block_io.h"
#include "sync/scan.h"

namespace devsync {

namespace {

// One check asks about this many blocks at most (check_blocks cuts it to
// requests of 5000 anyway).
constexpr std::size_t kCheckAtOnce = 5000;

// The bytes of this many blocks above 1 MiB at most are held between their
// digest and their upload: the large uploads in flight and two that wait for
// their turn. Smaller ones cost little and are held as they come.
constexpr std::ptrdiff_t kBlocksHeld = kLargeAtOnce + 2;
using HeldSlots = std::counting_semaphore<kBlocksHeld>;

// One of the slots, held while an item keeps the bytes of its block.
class Held {
 public:
  Held() = default;
  explicit Held(HeldSlots& slots) : slots_(&slots) { slots.acquire(); }
  Held(Held&& o) noexcept : slots_(std::exchange(o.slots_, nullptr)) {}
  Held& operator=(Held&& o) noexcept {
    if (this != &o) {
      release();
      slots_ = std::exchange(o.slots_, nullptr);
    }
    return *this;
  }
  ~Held() { release(); }
  void release() {
    if (slots_) std::exchange(slots_, nullptr)->release();
  }

 private:
  HeldSlots* slots_ = nullptr;
};

struct Item {
  Listed file;
  std::string rel;
  std::int64_t size;
  std::size_t index;
  std::string hash;
  std::string bytes;  // the bytes digested; empty when the block is to be read again
  Held held;
};

}  // namespace

// One thread checks the blocks added since its last check, all in one
// request; the missing ones go to the upload workers (as many as the run's
// own upload has, large blocks a few at a time) one block each. A block comes
// with the bytes its digest was taken of, which go up as they are: no second
// read nor digest. While all the slots for such bytes are taken, the digest
// waits: the upload sets the pace anyway.
struct EarlyBlocks::Impl {
  core::App& app;
  SyncState& st;
  const RunCtx& ctx;
  Client c;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Item> to_check, to_send;
  std::set<std::string> added;  // each block once per run
  std::size_t busy = 0;
  bool ending = false, failed = false, shown_any = false;
  std::chrono::steady_clock::time_point shown = std::chrono::steady_clock::now() - kProgressEvery;
  LargeSlots large{kLargeAtOnce};
  HeldSlots held{kBlocksHeld};
  std::vector<std::thread> pool;

  Impl(core::App& app, SyncState& st, const RunCtx& ctx, Client client)
      : app(app), st(st), ctx(ctx), c(std::move(client)) {
    pool.emplace_back([this] { check_loop(); });
    for (std::size_t w = 0; w < kUploadWorkers; ++w) pool.emplace_back([this] { send_loop(); });
  }

  void show(const Item& it) {
    {
      std::lock_guard lk(mu);
      auto now = std::chrono::steady_clock::now();
      if (now - shown < kProgressEvery) return;
      shown = now;
      shown_any = true;
    }
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(it.size, 0));
    const std::size_t count = std::max<std::size_t>(1, (size + kBlockSize - 1) / kBlockSize);
    const float progress = std::min(1.0f, static_cast<float>((it.index + 0.5) / count));
    const std::string name = last_component(it.rel);
    set_status(app, st, [&](Status& s) { s.transferring = Transfer{name, progress, "up"}; });
  }

  // A block the service lacks, sent with the bytes digested; without them,
  // read again and checked against its digest first.
  bool send(Item& it) {
    LargeSlot slot(large, it.size, it.index);
    if (it.bytes.empty()) {
      auto bytes = read_block(it.file, it.index);
      if (!bytes) return false;
      if (core::sha256_hex(*bytes) != it.hash) return true;  // changed since: the run's own upload sees to it
      it.bytes = std::move(*bytes);
    }
    show(it);
    return static_cast<bool>(upload_block(c, it.hash, std::move(it.bytes)));
  }

  // Takes work from `q` (false once there is none and no more can come).
  bool take(std::deque<Item>& q, std::vector<Item>& out, std::size_t most) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return !q.empty() || ending; });
    if (q.empty()) return false;
    while (!q.empty() && out.size() < most) {
      out.push_back(std::move(q.front()));
      q.pop_front();
    }
    ++busy;
    return true;
  }
  void done(bool ok) {
    std::lock_guard lk(mu);
    --busy;
    if (!ok && !failed) {
      failed = true;  // nothing more is started; the run's own upload takes over
      to_check.clear();
      to_send.clear();
    }
    cv.notify_all();
  }

  void check_loop() {
    for (std::vector<Item> batch; take(to_check, batch, kCheckAtOnce); batch.clear()) {
      bool ok = !ctx.stopped();
      std::vector<std::string> hashes;
      hashes.reserve(batch.size());
      for (const auto& it : batch) hashes.push_back(it.hash);
      auto missing = ok ? check_blocks(c, hashes) : core::Result<std::vector<std::string>>(core::fail("durduruldu"));
      ok = static_cast<bool>(missing);
      if (ok) {
        std::set<std::string> lacks(missing->begin(), missing->end());
        std::lock_guard lk(mu);
        for (auto& it : batch)
          if (lacks.count(it.hash) && !failed) to_send.push_back(std::move(it));
        cv.notify_all();
      }
      done(ok);
    }
  }

  void send_loop() {
    for (std::vector<Item> one; take(to_send, one, 1); one.clear()) done(!ctx.stopped() && send(one[0]));
  }

  void add(Item it) {
    {
      std::lock_guard lk(mu);
      if (failed || ending || !added.insert(it.hash).second) return;
    }
    // Waited for outside the lock: a slot comes free as a block is found
    // present, goes up, or the run fails (its queues are then emptied).
    if (it.bytes.size() > (1u << 20)) it.held = Held(held);
    std::lock_guard lk(mu);
    if (failed || ending) return;
    to_check.push_back(std::move(it));
    cv.notify_all();
  }

  void drain() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return (to_check.empty() && to_send.empty() && busy == 0) || failed; });
    cv.wait(lk, [&] { return busy == 0; });
  }

  ~Impl() {
    {
      std::lock_guard lk(mu);
      ending = true;
      to_check.clear();
      to_send.clear();
    }
    cv.notify_all();
    for (auto& t : pool) t.join();
    if (shown_any) set_status(app, st, [](Status& s) { s.transferring.reset(); });
  }
};

EarlyBlocks::EarlyBlocks(core::App& app, SyncState& st, const RunCtx& ctx) {
  std::optional<Client> c;
  {
    Locked in(st);
    if (auto built = client(*in)) c = std::move(*built);
  }
  if (!c) return;
  c->set_cancel(ctx.cancel);
  impl_ = std::make_unique<Impl>(app, st, ctx, std::move(*c));
}

EarlyBlocks::~EarlyBlocks() = default;

void EarlyBlocks::add(const Listed& file, const std::string& rel, std::int64_t size, std::size_t index,
                      std::string hash, std::string bytes) {
  if (impl_) impl_->add({file, rel, size, index, std::move(hash), std::move(bytes), {}});
}

void EarlyBlocks::finish() {
  if (impl_) impl_->drain();
}

}  // namespace devsync
