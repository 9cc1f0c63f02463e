// A bounded pool of server connections, generic over the two drivers: FIFO
// waiters with a deadline, idle and lifetime expiry, a ping before an idle
// connection is lent, connect retries with back-off while the server refuses,
// and an orderly close that cancels running statements. Blocking driver calls
// (connect, ping, close) run on the runtime's blocking pool.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/result.h"
#include "db/db.h"

namespace db {

inline constexpr const char* kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr const char* kPoolClosed = "attempted to acquire a connection on a closed pool";

// One open server connection.
class Connection {
 public:
  virtual ~Connection() = default;
  // A round trip to the server; false when the connection is no longer usable.
  virtual bool ping() = 0;
  // Interrupts the statement running on this connection, if any. Any thread.
  virtual void cancel() = 0;
  // After a network failure or an abandoned result: never lent again.
  virtual bool broken() const = 0;
};

// The outcome of one connect attempt: the connection, or the failure. Failures
// coded refused (refused TCP, too many connections, starting up) are tried again
// within the deadline.
struct Opened {
  std::shared_ptr<Connection> conn;
  core::Error error;
};
// Opens one connection within `budget` (blocking).
using Connector = std::function<Opened(std::chrono::milliseconds budget)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

class Pool;
// A one-shot wake-up that is kept until received (no lost wake-ups across threads).
using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// A lent connection; gives it back to the pool when destroyed.
class Lease {
 public:
  Lease() = default;
  Lease(Lease&& o) noexcept { *this = std::move(o); }
  Lease& operator=(Lease&& o) noexcept;
  ~Lease();
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }
  Connection* get() const { return conn_.get(); }

 private:
  friend class Pool;
  void give_back();
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point opened_{};
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  struct Stats {
    std::size_t open = 0;  // connections existing or being opened
    std::size_t idle = 0;
    std::size_t waiting = 0;
    std::uint64_t connect_attempts = 0;
  };

  static std::shared_ptr<Pool> create(Connector connector, Limits limits, Clock clock = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A connection within the acquire time-out, or kPoolTimedOut / kPoolClosed /
  // the connector's error.
  asio::awaitable<core::Result<Lease>> acquire();
  // Marks the pool closed, fails the waiters, closes idle connections, cancels
  // the running statements and returns once every lent connection is closed.
  asio::awaitable<void> close();
  // Closes idle connections past their idle time or lifetime (also run by a timer).
  void reap();
  Stats stats() const;
  const Limits& limits() const { return limits_; }

 private:
  struct Idle {
    std::shared_ptr<Connection> conn;
    std::chrono::steady_clock::time_point opened, since;
  };
  struct Waiter;
  // What a waiter is handed: an idle connection or the right to open one.
  struct Grant {
    std::optional<Idle> idle;
    bool permit = false;
  };

  Pool(Connector connector, Limits limits, Clock clock);
  friend class Lease;
  void release(std::shared_ptr<Connection> conn, std::chrono::steady_clock::time_point opened);
  // A slot freed by a closed connection goes to the first waiter as a permit.
  void free_slot_locked();
  bool expired(const Idle& i, std::chrono::steady_clock::time_point now) const;
  void schedule_reap_locked();
  asio::awaitable<core::Result<std::shared_ptr<Connection>>> open_new(std::chrono::steady_clock::time_point deadline);
  Lease lend(std::shared_ptr<Connection> conn, std::chrono::steady_clock::time_point opened);

  Connector connector_;
  Limits limits_;
  Clock clock_;
  mutable std::mutex mu_;
  bool closed_ = false;
  std::size_t size_ = 0;
  std::deque<Idle> idle_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
  std::set<std::shared_ptr<Connection>> lent_;
  std::shared_ptr<Signal> drained_;  // sent when size_ drops to 0 after close
  bool reap_armed_ = false;
  // Ends the armed reap's wait at close or destruction; the wait is as long as
  // the idle time (minutes), and each closed session would keep one until then.
  // Owned by the waiting coroutine: a pool outliving the runtime holds no
  // channel of its destroyed io_context.
  std::weak_ptr<Signal> reap_stop_;
  std::atomic<std::uint64_t> attempts_{0};
};

}  // namespace db
