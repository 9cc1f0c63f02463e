// Shared by the Redis tests: the servers of tests/servers/redis.sh and a way to
// run the module's coroutines from a test thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.h"
#include "redisdb/redisdb.h"

namespace redis_test {

// An empty variable counts as unset, so REDIS_REQUIRE skips the test for both.
inline std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// The variable must be set and start with a number: the optional is dereferenced unchecked, and
// std::stoi throws on other text.
inline std::uint16_t env_port(const char* name) { return static_cast<std::uint16_t>(std::stoi(*env(name))); }

// Reads ports separated by white space, such as "7001 7002", and stops at the first item that is
// not a number. An unset variable gives an empty list.
inline std::vector<std::uint16_t> cluster_ports() {
  std::vector<std::uint16_t> out;
  std::istringstream in(env("QUORIN_TEST_REDIS_CLUSTER_PORTS").value_or(""));
  int p;
  while (in >> p) out.push_back(static_cast<std::uint16_t>(p));
  return out;
}

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body and not in a
// helper. The argument must be a string literal, because it is joined to the message at compile
// time.
#define REDIS_REQUIRE(var)                                                                                       \
  do {                                                                                                           \
    if (!::redis_test::env(var)) GTEST_SKIP() << var " is unset: start the servers with tests/servers/redis.sh"; \
  } while (0)

template <class T>
asio::awaitable<void> deliver_to(asio::awaitable<T> a, std::promise<T>* p) {
  // An exception is stored in the promise, so it reaches the waiting test thread and not the
  // executor, where a detached coroutine has nobody to catch it.
  try {
    p->set_value(co_await std::move(a));
  } catch (...) {
    p->set_exception(std::current_exception());
  }
}
// A separate version is needed because a void promise is set without a value.
inline asio::awaitable<void> deliver_void(asio::awaitable<void> a, std::promise<void>* p) {
  try {
    co_await std::move(a);
    p->set_value();
  } catch (...) {
    p->set_exception(std::current_exception());
  }
}

// Runs a coroutine of the module on the runtime and waits for its answer.
template <class T>
T block_on(asio::awaitable<T> a, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  // The promise lives on this stack and the coroutine holds a bare pointer to it, so this function
  // must not return before the coroutine has finished.
  std::promise<T> p;
  auto f = p.get_future();
  asio::co_spawn(core::runtime().executor(), deliver_to(std::move(a), &p), asio::detached);
  if (f.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "coroutine did not finish";
    // Returning after a timeout would leave the coroutine writing to a destroyed promise, so the
    // whole process is stopped.
    std::abort();
  }
  // Also rethrows what the coroutine threw, now on the test's thread.
  return f.get();
}
inline void block_on(asio::awaitable<void> a, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  std::promise<void> p;
  auto f = p.get_future();
  asio::co_spawn(core::runtime().executor(), deliver_void(std::move(a), &p), asio::detached);
  if (f.wait_for(timeout) != std::future_status::ready) {
    ADD_FAILURE() << "coroutine did not finish";
    std::abort();
  }
  f.get();
}

// Polls a condition on a server (nothing on our side can be awaited for it).
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return cond();
}

// A session on the plain server (db `db`), with thin synchronous wrappers.
struct Session {
  redisdb::RedisState st;
  // The name can be the same everywhere because each Session has its own RedisState.
  std::string id = "test";

  core::Result<void> connect(std::uint16_t port, std::optional<std::string> user = {},
                             std::optional<std::string> pass = {}, std::optional<std::int64_t> db = {},
                             const std::string& host = "127.0.0.1") {
    // The last two arguments, the cluster flag and the node list, are left unset here;
    // connect_cluster fills them.
    return block_on(redisdb::redis_connect(st, id, host, port, user, pass, db, std::nullopt, std::nullopt));
  }
  core::Result<void> connect_cluster(std::uint16_t port, std::vector<std::string> nodes,
                                     std::optional<std::string> pass, std::optional<std::string> user = {},
                                     std::optional<std::int64_t> db = {}) {
    return block_on(redisdb::redis_connect(st, id, "127.0.0.1", port, user, pass, db, true, nodes));
  }
  core::Result<core::Json> cmd(std::vector<std::string> args) {
    return block_on(redisdb::redis_command(st, id, std::move(args)));
  }
  // A command that must succeed.
  core::Json ok(std::vector<std::string> args) {
    // Printed before the call, because args is moved from on the next line and the failure message
    // still needs it.
    auto joined = ::testing::PrintToString(args);
    auto r = cmd(std::move(args));
    EXPECT_TRUE(r.ok()) << joined << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : core::Json();
  }
  // Hands out the connection behind the session for tests that work below the command level. A
  // failed lookup is recorded and gives a default Conn.
  redisdb::Conn conn() {
    auto c = block_on(redisdb::get_conn(st, id));
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : redisdb::Conn();
  }
};

}  // namespace redis_test
