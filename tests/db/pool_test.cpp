// The pool with scripted connections and an injected clock: capacity and FIFO
// waiters, the acquire time-out, idle and lifetime expiry, the ping before a
// lend, connect retries, and close.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>

#include "db/pool.h"
#include "db_support.h"

namespace {

using namespace std::chrono_literals;
using db::Lease;
using db::Pool;

struct Counters {
  std::atomic<int> opened{0}, closed{0}, pings{0}, cancels{0};
  std::atomic<bool> ping_ok{true};
};

class FakeConn : public db::Connection {
 public:
  explicit FakeConn(std::shared_ptr<Counters> c) : c_(std::move(c)) { ++c_->opened; }
  ~FakeConn() override { ++c_->closed; }
  bool ping() override {
    ++c_->pings;
    return c_->ping_ok;
  }
  void cancel() override { ++c_->cancels; }
  bool broken() const override { return false; }

 private:
  std::shared_ptr<Counters> c_;
};

struct Fixture {
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
  std::mutex mu;
  std::deque<db::Opened> script;  // outcomes of the next attempts; then success
  std::atomic<std::int64_t> now_ms{0};
  std::atomic<int> clock_reads{0};

  std::shared_ptr<Pool> pool(db::Limits l = {}) {
    auto c = counters;
    return Pool::create(
        [this, c](std::chrono::milliseconds) {
          std::lock_guard lk(mu);
          if (!script.empty()) {
            auto o = script.front();
            script.pop_front();
            return o;
          }
          return db::Opened{std::make_shared<FakeConn>(c), {}};
        },
        l,
        [this] {
          const auto ms = now_ms.load();
          ++clock_reads;  // the fixture's last use: a test that saw it may end
          return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
        });
  }
};

core::Result<Lease> acquire(const std::shared_ptr<Pool>& p) { return dbtest::run(p->acquire()); }

// A fourth caller waits for one of three lent connections and gets it back in
// arrival order; the caller behind it times out.
TEST(Pool, CapacityFifoAndTimeout) {
  Fixture f;
  db::Limits l;
  l.acquire_timeout = 400ms;
  auto p = f.pool(l);
  std::vector<Lease> held;
  for (int i = 0; i < 3; ++i) {
    auto r = acquire(p);
    ASSERT_TRUE(r) << r.error();
    held.push_back(std::move(*r));
  }
  EXPECT_EQ(p->stats().open, 3u);
  auto fourth = std::async(std::launch::async, [&] { return acquire(p); });
  while (p->stats().waiting < 1) std::this_thread::yield();
  auto fifth = std::async(std::launch::async, [&] { return acquire(p); });
  while (p->stats().waiting < 2) std::this_thread::yield();
  db::Connection* given = held[0].get();
  held.erase(held.begin());  // returns one connection
  auto r4 = fourth.get();
  ASSERT_TRUE(r4) << r4.error();
  EXPECT_EQ(r4->get(), given);
  auto r5 = fifth.get();
  ASSERT_FALSE(r5);
  EXPECT_EQ(r5.error(), db::kPoolTimedOut);
  EXPECT_EQ(f.counters->opened, 3);
}

TEST(Pool, IdleAndLifetimeExpiry) {
  Fixture f;
  auto p = f.pool();
  {
    auto a = acquire(p);
    ASSERT_TRUE(a);
  }
  EXPECT_EQ(p->stats().idle, 1u);
  f.now_ms = (10min - 1s) / 1ms;
  p->reap();
  EXPECT_EQ(p->stats().idle, 1u);
  f.now_ms = (10min) / 1ms;
  p->reap();
  EXPECT_EQ(p->stats().idle, 0u);
  EXPECT_EQ(p->stats().open, 0u);
  EXPECT_EQ(f.counters->closed, 1);

  // Lifetime: used every few minutes, still retired 30 minutes after opening.
  {
    auto a = acquire(p);
    ASSERT_TRUE(a);
  }
  const auto opened_at = f.now_ms.load();
  for (int i = 1; i <= 5; ++i) {
    f.now_ms = opened_at + (i * 5min) / 1ms;
    auto a = acquire(p);
    ASSERT_TRUE(a);
  }
  EXPECT_EQ(f.counters->opened, 2);
  f.now_ms = opened_at + (30min) / 1ms;
  {
    auto a = acquire(p);
    ASSERT_TRUE(a);
  }
  EXPECT_EQ(f.counters->opened, 3);
  EXPECT_EQ(f.counters->closed, 2);
}

TEST(Pool, FailedPingReplacesTheConnection) {
  Fixture f;
  auto p = f.pool();
  {
    auto a = acquire(p);
    ASSERT_TRUE(a);
  }
  f.counters->ping_ok = false;
  auto a = acquire(p);
  ASSERT_TRUE(a);
  EXPECT_EQ(f.counters->pings, 1);
  EXPECT_EQ(f.counters->opened, 2);
  EXPECT_EQ(f.counters->closed, 1);
}

TEST(Pool, ConnectRetries) {
  const core::Error refused = core::fail(core::Code::refused, "refused");
  const core::Error bad_password = core::fail(core::Code::denied, "error returned from database: bad password");
  struct Case {
    const char* name;
    std::vector<db::Opened> script;
    std::string error;  // empty: success
    int attempts;
  } cases[] = {
      {"refused twice, then open", {{nullptr, refused}, {nullptr, refused}}, "", 3},
      {"sign-in refused: at once", {{nullptr, bad_password}}, "error returned from database: bad password", 1},
      {"refused until the deadline", std::vector<db::Opened>(1000, {nullptr, refused}), db::kPoolTimedOut, -1},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.script.assign(c.script.begin(), c.script.end());
    db::Limits l;
    l.acquire_timeout = 300ms;
    auto p = f.pool(l);
    auto r = acquire(p);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      // The connector's own failure comes out as it went in, code and all.
      EXPECT_EQ(r.code(), c.error == db::kPoolTimedOut ? core::Code::timeout : core::Code::denied) << c.name;
      EXPECT_EQ(p->stats().open, 0u) << c.name;
    }
    if (c.attempts > 0) {
      EXPECT_EQ(p->stats().connect_attempts, std::uint64_t(c.attempts)) << c.name;
    }
    if (c.attempts < 0) {
      EXPECT_GT(p->stats().connect_attempts, 2u) << c.name;
    }
  }
}

// Close fails waiters and later acquires, closes idle connections at once,
// cancels the lent ones and returns only once they are back and closed.
TEST(Pool, CloseWaitsForLentConnections) {
  Fixture f;
  db::Limits l;
  l.max_connections = 2;
  auto p = f.pool(l);
  auto a = acquire(p);
  auto b = acquire(p);
  ASSERT_TRUE(a && b);
  b = core::Result<Lease>(Lease());  // back to idle
  auto b2 = acquire(p);
  auto waiter = std::async(std::launch::async, [&] { return acquire(p); });
  while (p->stats().waiting < 1) std::this_thread::yield();
  b2 = core::Result<Lease>(Lease());  // handed straight to the waiter
  auto w = waiter.get();
  ASSERT_TRUE(w);
  auto waiter2 = std::async(std::launch::async, [&] { return acquire(p); });
  while (p->stats().waiting < 1) std::this_thread::yield();

  std::atomic<bool> closed{false};
  auto closer = std::async(std::launch::async, [&] {
    dbtest::run(p->close());
    closed = true;
  });
  auto r2 = waiter2.get();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), db::kPoolClosed);
  auto later = acquire(p);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), db::kPoolClosed);
  while (f.counters->cancels < 2) std::this_thread::yield();
  EXPECT_FALSE(closed);
  a = core::Result<Lease>(Lease());
  EXPECT_FALSE(closed);
  w = core::Result<Lease>(Lease());
  closer.get();
  EXPECT_TRUE(closed);
  EXPECT_EQ(f.counters->closed.load(), f.counters->opened.load());
  dbtest::run(p->close());  // a second close returns at once
}

// An idle connection arms a reap for its idle time (ten minutes); closing the
// pool ends that wait at once, or every closed session kept it until then. The
// reap reads the clock when it runs.
TEST(Pool, CloseEndsTheArmedReap) {
  Fixture f;
  auto p = f.pool();
  {
    auto a = acquire(p);
    ASSERT_TRUE(a);
  }
  ASSERT_EQ(p->stats().idle, 1u);
  const int before = f.clock_reads;
  dbtest::run(p->close());
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (f.clock_reads == before && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_GT(f.clock_reads, before);
}

// A later connect under the same id replaces the entry; the earlier owner's
// removal then leaves the newer entry alone.
TEST(Registry, TakeIfRemovesOnlyItsOwnEntry) {
  Fixture f;
  db::Conn first(f.pool(), db::Dialect::postgres), second(f.pool(), db::Dialect::postgres);
  db::DbState st;
  st.put("agent-1", first);
  st.put("agent-1", second);
  EXPECT_FALSE(st.take_if("agent-1", first));
  EXPECT_EQ(st.size(), 1u);
  auto taken = st.take_if("agent-1", second);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->pool(), second.pool());
  EXPECT_EQ(st.size(), 0u);
  EXPECT_FALSE(st.take_if("agent-1", second));
}

}  // namespace
