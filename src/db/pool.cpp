/*
 * Lends server connections to coroutines and takes them back, keeping the count of slots in size_
 * within max_connections. acquire() takes an idle connection or a free slot, or else queues a
 * waiter; a Lease returns its connection through release(), which hands it to the first waiter,
 * keeps it idle or closes it. A slot counts for a connection being opened, idle, lent or on its
 * way to a waiter, so handing one over leaves size_ as it is. The mutex guards this state and is
 * not held while a connection is opened, pinged or closed. After close() nothing is queued or kept
 * idle, and the last slot freed wakes the closer.
 */
#include "db/pool.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <vector>

#include "core/runtime.h"

namespace db {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// Shared by the queue and the waiting acquire(), so it outlives its removal from the queue. The
// sender sets grant or closed before sending wake, both under the mutex.
struct Pool::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : wake(ex, 1) {}
  Signal wake;
  // Both guarded by the pool's mutex.
  std::optional<Grant> grant;
  bool closed = false;
};

namespace {
// Waits for a signal that may already have been sent (the channel keeps it).
asio::awaitable<void> wait_signal(Signal& s) {
  // The error is taken and dropped: a wait cancelled because the timer won must end without
  // throwing.
  asio::error_code ec;
  co_await s.async_receive(asio::redirect_error(asio::use_awaitable, ec));
}
}  // namespace

// ---- Lease ----------------------------------------------------------------

Lease& Lease::operator=(Lease&& o) noexcept {
  // Without this test a self-move would give back the very connection it is meant to keep.
  if (this != &o) {
    give_back();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
    opened_ = o.opened_;
  }
  return *this;
}

Lease::~Lease() { give_back(); }

// Does nothing for an empty or moved-from lease. The original opening time goes back with the
// connection, so its lifetime runs on across loans.
void Lease::give_back() {
  if (pool_ && conn_) pool_->release(std::move(conn_), opened_);
  pool_.reset();
  conn_.reset();
}

// ---- Pool -----------------------------------------------------------------

std::shared_ptr<Pool> Pool::create(Connector connector, Limits limits, Clock clock) {
  // This clock measures only the age of connections; the acquire deadline and the back-off read
  // steady_clock directly.
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  return std::shared_ptr<Pool>(new Pool(std::move(connector), limits, std::move(clock)));
}

Pool::Pool(Connector connector, Limits limits, Clock clock)
    : connector_(std::move(connector)), limits_(limits), clock_(std::move(clock)) {
  // With a limit of 0 no caller could get a slot, and each acquire() would wait out its time-out.
  if (limits_.max_connections == 0) limits_.max_connections = 1;
}

// The last handle is gone: no lease exists (each holds a handle), so only idle
// connections remain; their destructors say goodbye to the server.
Pool::~Pool() {
  // Ends the reaper's sleep early; its weak pointer no longer locks, so it finishes without
  // touching the pool.
  if (auto stop = reap_stop_.lock()) stop->try_send(asio::error_code{}, true);
}

// Either limit is enough, and reaching it counts. With an idle limit of 600 s and a lifetime of
// 1800 s, a connection returned 5 s ago but opened 1800 s ago is expired.
bool Pool::expired(const Idle& i, SteadyTime now) const {
  return now - i.since >= limits_.idle_timeout || now - i.opened >= limits_.max_lifetime;
}

// The caller must hold mu_ and own the slot it gives up. With a waiter queued the slot changes
// owner and size_ stays; otherwise size_ drops by one.
void Pool::free_slot_locked() {
  while (!waiters_.empty() && !closed_) {
    auto w = std::move(waiters_.front());
    waiters_.pop_front();
    w->grant = Grant{std::nullopt, true};
    w->wake.try_send(asio::error_code{}, true);
    return;
  }
  --size_;
}

Lease Pool::lend(std::shared_ptr<Connection> conn, SteadyTime opened) {
  Lease l;
  {
    std::lock_guard lk(mu_);
    // Recorded here so that close() can find the connection and cancel its statement.
    lent_.insert(conn);
  }
  l.pool_ = shared_from_this();
  l.conn_ = std::move(conn);
  l.opened_ = opened;
  return l;
}

// The caller must already hold a slot, and frees it itself on failure. Only a refused attempt is
// repeated, after pauses of 10, 20, 40 ms and so on up to 640, then 1000 ms each.
asio::awaitable<core::Result<std::shared_ptr<Connection>>> Pool::open_new(SteadyTime deadline) {
  auto backoff = 10ms;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) co_return core::fail(core::Code::timeout, kPoolTimedOut);
    ++attempts_;
    Opened o = co_await core::blocking([this, left] { return connector_(left); });
    if (o.conn) co_return o.conn;
    const auto now = std::chrono::steady_clock::now();
    // A server that never answered used up the budget: that is the pool's time-out.
    if (now >= deadline) co_return core::fail(core::Code::timeout, kPoolTimedOut);
    if (o.error.code != core::Code::refused) co_return std::move(o.error);
    // The pause is cut at the deadline, after which the next pass reports the time-out.
    asio::steady_timer t(co_await asio::this_coro::executor, std::min<SteadyTime>(now + backoff, deadline));
    asio::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    backoff = std::min<std::chrono::milliseconds>(backoff * 2, 1000ms);
  }
}

asio::awaitable<core::Result<Lease>> Pool::acquire() {
  using namespace asio::experimental::awaitable_operators;
  // Keeps the pool alive while this coroutine is suspended, even if the caller drops its handle.
  auto self = shared_from_this();
  const SteadyTime deadline = std::chrono::steady_clock::now() + limits_.acquire_timeout;
  for (;;) {
    Grant g;
    std::shared_ptr<Waiter> w;
    {
      std::lock_guard lk(mu_);
      if (closed_) co_return core::fail(kPoolClosed);
      // Newcomers pass by idle connections and free slots while anyone is queued, which keeps the
      // order first come, first served. The back holds the connection returned last, so surplus
      // ones stay unused at the front until they expire.
      if (waiters_.empty() && !idle_.empty()) {
        g.idle = std::move(idle_.back());
        idle_.pop_back();
      } else if (waiters_.empty() && size_ < limits_.max_connections) {
        // Reserved before the connection is opened: with a limit of 2 and size_ at 1, the first
        // caller makes it 2 and the next one queues.
        ++size_;
        g.permit = true;
      } else {
        w = std::make_shared<Waiter>(core::runtime().executor());
        waiters_.push_back(w);
      }
    }
    if (w) {
      asio::steady_timer t(co_await asio::this_coro::executor, deadline);
      try {
        co_await (wait_signal(w->wake) || t.async_wait(asio::use_awaitable));
      } catch (const std::exception&) {
      }
      std::lock_guard lk(mu_);
      // The grant decides, not which wait ended first: one that arrives just as the timer fires
      // owns a slot and would leak it if ignored.
      if (w->grant) {
        g = std::move(*w->grant);
      } else {
        // Leaves the queue under the same lock as the check, so no later grant can go to a caller
        // that has gone.
        waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
        co_return w->closed || closed_ ? core::fail(kPoolClosed) : core::fail(core::Code::timeout, kPoolTimedOut);
      }
    }
    if (g.idle) {
      Idle idle = std::move(*g.idle);
      bool ok = !expired(idle, clock_()) && !idle.conn->broken();
      // Lambdas handed to co_await capture nothing that needs destroying: g++ 12
      // may destroy such a temporary twice.
      Connection* raw = idle.conn.get();
      if (ok) ok = co_await core::blocking([raw] { return raw->ping(); });
      if (ok) {
        // The pool may have closed during the ping; the connection is then closed below instead of
        // lent.
        std::unique_lock lk(mu_);
        if (!closed_) {
          lk.unlock();
          co_return lend(std::move(idle.conn), idle.opened);
        }
      }
      // Closed before its slot is freed, so whoever gets the slot does not open a connection
      // beside this one.
      co_await core::blocking([&idle] { idle.conn.reset(); });
      std::shared_ptr<Signal> drained;
      {
        std::lock_guard lk(mu_);
        free_slot_locked();
        if (closed_ && size_ == 0) drained = drained_;
      }
      if (drained) drained->try_send(asio::error_code{}, true);
      // Starts over with the same deadline, behind those already queued.
      continue;
    }
    auto opened = co_await open_new(deadline);
    std::unique_lock lk(mu_);
    if (!opened || closed_) {
      // On failure the permit must not be lost: the next waiter gets it and makes its own attempt.
      free_slot_locked();
      const bool drained = closed_ && size_ == 0;
      auto signals = drained ? drained_ : nullptr;
      lk.unlock();
      if (opened) co_await core::blocking([&opened] { opened->reset(); });
      if (signals) signals->try_send(asio::error_code{}, true);
      if (!opened) co_return std::move(opened).take_error();
      co_return core::fail(kPoolClosed);
    }
    lk.unlock();
    co_return lend(std::move(*opened), clock_());
  }
}

void Pool::release(std::shared_ptr<Connection> conn, SteadyTime opened) {
  std::shared_ptr<Connection> to_close;
  std::shared_ptr<Signal> drained;
  {
    std::lock_guard lk(mu_);
    lent_.erase(conn);
    const auto now = clock_();
    // A broken or too old connection is not passed on, even with waiters queued; they get its slot
    // as a permit instead.
    if (closed_ || conn->broken() || now - opened >= limits_.max_lifetime) {
      to_close = std::move(conn);
      free_slot_locked();
      if (closed_ && size_ == 0) drained = drained_;
    } else if (!waiters_.empty()) {
      auto w = std::move(waiters_.front());
      waiters_.pop_front();
      // The connection keeps its slot, so size_ is unchanged. The waiter still checks its age and
      // pings it in acquire().
      w->grant = Grant{Idle{std::move(conn), opened, now}, false};
      w->wake.try_send(asio::error_code{}, true);
    } else {
      idle_.push_back(Idle{std::move(conn), opened, now});
      schedule_reap_locked();
    }
  }
  // Outside the lock, and before the signal.
  to_close.reset();
  if (drained) drained->try_send(asio::error_code{}, true);
}

// At most one timer is armed. It sleeps until the earliest expiry, but at least 1 s: with limits
// of 600 s idle and 1800 s lifetime, a connection idle for 60 s and opened 1700 s ago gives
// min(540, 100) = 100 s.
void Pool::schedule_reap_locked() {
  if (reap_armed_ || idle_.empty()) return;
  reap_armed_ = true;
  const auto now = clock_();
  auto next = std::chrono::steady_clock::duration::max();
  for (const auto& i : idle_)
    next = std::min({next, i.since + limits_.idle_timeout - now, i.opened + limits_.max_lifetime - now});
  const auto delay = std::max<std::chrono::steady_clock::duration>(next, 1s);
  // A shared pointer here would keep an abandoned pool alive for the whole sleep.
  std::weak_ptr<Pool> weak = weak_from_this();
  auto stop = std::make_shared<Signal>(core::runtime().executor(), 1);
  reap_stop_ = stop;
  asio::co_spawn(
      core::runtime().executor(),
      [weak, delay, stop]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer t(co_await asio::this_coro::executor, delay);
        try {
          co_await (wait_signal(*stop) || t.async_wait(asio::use_awaitable));
        } catch (const std::exception&) {
        }
        if (auto p = weak.lock()) p->reap();
      },
      asio::detached);
}

void Pool::reap() {
  // Declared outside the locked block so that the connections are destroyed after the mutex is
  // released.
  std::vector<std::shared_ptr<Connection>> dead;
  {
    std::lock_guard lk(mu_);
    reap_armed_ = false;
    const auto now = clock_();
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (expired(*it, now)) {
        dead.push_back(std::move(it->conn));
        it = idle_.erase(it);
        free_slot_locked();  // not closed here: close() empties idle_ first
      } else {
        ++it;
      }
    }
    if (!closed_) schedule_reap_locked();
  }
}

asio::awaitable<void> Pool::close() {
  std::deque<Idle> idle;
  std::vector<std::shared_ptr<Connection>> running;
  std::shared_ptr<Signal> drained;
  {
    std::lock_guard lk(mu_);
    if (!closed_) {
      closed_ = true;
      idle.swap(idle_);
      // What remains are slots lent, being opened or granted: with 5 open and 2 idle, close()
      // waits for 3.
      size_ -= idle.size();
      for (auto& w : waiters_) {
        w->closed = true;
        w->wake.try_send(asio::error_code{}, true);
      }
      waiters_.clear();
      if (auto stop = reap_stop_.lock()) stop->try_send(asio::error_code{}, true);
    }
    // Runs on a repeated close() too, which cancels again and waits for the same drain.
    running.assign(lent_.begin(), lent_.end());
    if (size_ > 0) {
      if (!drained_) drained_ = std::make_shared<Signal>(core::runtime().executor(), 1);
      drained = drained_;
    }
  }
  co_await core::blocking([&] {
    idle.clear();
    for (auto& c : running) c->cancel();
    running.clear();
  });
  if (drained) {
    co_await wait_signal(*drained);
    drained->try_send(asio::error_code{}, true);  // for a second close waiting too
  }
}

Pool::Stats Pool::stats() const {
  std::lock_guard lk(mu_);
  return Stats{size_, idle_.size(), waiters_.size(), attempts_.load()};
}

}  // namespace db
