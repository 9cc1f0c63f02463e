// Sessions against real servers: credentials and databases in the set-up,
// the registry (replace, failed reconnect, close), one multiplexed connection
// pairing many concurrent commands, cancellation keeping the pairing.
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "redis_env.h"
#include "redisdb/connection.h"
#include "support/process.h"

namespace {

using redis_test::block_on;
using redis_test::env;
using redis_test::env_port;
using redis_test::Session;

// Runs sessions against live servers whose ports and credentials come from environment variables.
// A test connects a Session, which registers a connection under its id, and then either sends
// commands through the session or takes the connection handle and runs coroutines on it directly.
// A second session often acts as the observer, asking the server what it sees of the first
// connection through CLIENT LIST. Tests share the server's data, so they pick database numbers and
// clear the keys they depend on before using them. Blocking commands and timed waits on futures
// give the concurrent cases a fixed order.
std::uint16_t plain() { return env_port("QUORIN_TEST_REDIS_PORT"); }
std::uint16_t auth() { return env_port("QUORIN_TEST_REDIS_AUTH_PORT"); }

// Each row gets a fresh session, so a connection made by one row can't satisfy the next. A row
// checks either the connect error or, after a successful connect, which user the server believes
// it is talking to.
TEST(RedisSession, AuthTable) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_AUTH_PORT");
  const std::string pw = *env("QUORIN_TEST_REDIS_PASSWORD");
  const std::string acl_user = *env("QUORIN_TEST_REDIS_ACL_USER");
  const std::string acl_pw = *env("QUORIN_TEST_REDIS_ACL_PASSWORD");
  struct Row {
    const char* name;
    std::uint16_t port;
    // No value and an empty string are separate inputs here: the rows give both and expect them to
    // end in the same unauthenticated connection.
    std::optional<std::string> user, pass;
    std::string connect_error;  // prefix; empty: connects
    std::string whoami;         // ACL WHOAMI afterwards, or the prefix of its error
  };
  // Asking WHOAMI afterwards shows what was really sent. A user name without a password still
  // answers "default", so no AUTH went out for it, and a blank name with the right password also
  // logs in as "default".
  const std::vector<Row> table = {
      {"no credentials, open server", plain(), {}, {}, "", "default"},
      {"empty password counts as none", plain(), {}, std::string(), "", "default"},
      {"requirepass", auth(), {}, pw, "", "default"},
      {"ACL user", auth(), acl_user, acl_pw, "", acl_user},
      {"blank user name counts as none", auth(), std::string(" \t "), pw, "", "default"},
      {"user name passed untrimmed", auth(), " " + acl_user + " ", acl_pw, "Bağlantı hatası: WRONGPASS", ""},
      {"wrong password", auth(), {}, pw + "x", "Bağlantı hatası: WRONGPASS", ""},
      {"wrong ACL password", auth(), acl_user, pw, "Bağlantı hatası: WRONGPASS", ""},
      {"spaces are a password", plain(), {}, std::string("  "), "Bağlantı hatası: ERR AUTH", ""},
      {"user without password sends nothing", plain(), acl_user, {}, "", "default"},
      {"no credentials, protected server", auth(), {}, {}, "", "NOAUTH"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    Session s;
    auto r = s.connect(row.port, row.user, row.pass);
    if (!row.connect_error.empty()) {
      ASSERT_FALSE(r.ok());
      // rfind with start position 0 can only match at the beginning, so this is a prefix test and
      // the rest of the server's wording may vary.
      EXPECT_EQ(r.error().rfind(row.connect_error, 0), 0u) << r.error();
      // The wrong-password row sends the real password plus "x", so an error echoing the rejected
      // value would contain the secret and be caught here.
      for (const auto& secret : {pw, acl_pw}) EXPECT_EQ(r.error().find(secret), std::string::npos) << r.error();
      EXPECT_FALSE(block_on(redisdb::get_conn(s.st, s.id)).ok()) << "a failed connect registers nothing";
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    auto who = s.cmd({"ACL", "WHOAMI"});
    // The protected server accepts a connection without credentials and refuses only the command,
    // so in that row whoami holds the error prefix NOAUTH instead of a user name.
    if (who.ok())
      EXPECT_EQ(*who, row.whoami);
    else
      EXPECT_EQ(who.error().rfind(row.whoami, 0), 0u) << who.error();
  }
}

// Writes a key in database 3 and deletes the same key in database 0. If the number were ignored,
// both sessions would share one database and the DEL would remove the value that d3 reads back.
TEST(RedisSession, DatabaseIsSelectedInTheSetUp) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Session d3, d0;
  ASSERT_TRUE(d3.connect(plain(), {}, {}, 3).ok());
  ASSERT_TRUE(d0.connect(plain()).ok());
  d3.ok({"SET", "session:db", "three"});
  d0.ok({"DEL", "session:db"});
  EXPECT_EQ(d3.ok({"GET", "session:db"}), "three");
  EXPECT_TRUE(d0.ok({"GET", "session:db"}).is_null());
  // The spaces around the field keep a longer number such as db=30 from matching.
  EXPECT_EQ(d3.ok({"CLIENT", "INFO"}).get<std::string>().find(" db=3 ") != std::string::npos, true);

  // The range is judged by the server, not by the client: both the too large and the negative
  // number come back with the server's own message behind the connect prefix.
  for (std::int64_t bad : {std::int64_t(99), std::int64_t(-1)}) {
    Session s;
    auto r = s.connect(plain(), {}, {}, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "Bağlantı hatası: ERR DB index is out of range");
  }
}

TEST(RedisSession, ConnectFailures) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Session s;
  const auto closed = static_cast<std::uint16_t>(testing_support::free_port());
  auto r = s.connect(closed);
  ASSERT_FALSE(r.ok());
  // The address and port are part of the message for a refused connection, unlike the server
  // errors above, where the prefix is followed directly by the reply.
  EXPECT_EQ(r.error(), "Bağlantı hatası: 127.0.0.1:" + std::to_string(closed) + ": Connection refused");
  // A name from the hosts file resolves as given.
  ASSERT_TRUE(s.connect(plain(), {}, {}, {}, "localhost").ok());
  EXPECT_EQ(s.ok({"PING"}), "PONG");
}

// Follows one id through its whole life: unknown, connected to database 1, kept after a failed
// connect, replaced by a connection to database 2, and closed. The differing databases make it
// visible which connection serves the id.
TEST(RedisSession, RegistryReplaceFailedReconnectAndClose) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Session s;
  s.id = "";  // the empty text is a valid id
  EXPECT_EQ(block_on(redisdb::get_conn(s.st, s.id)).error(), "Redis oturumu bulunamadı");
  ASSERT_TRUE(s.connect(plain(), {}, {}, 1).ok());
  s.ok({"SET", "registry:which", "one"});
  // This handle outlives the replacement below, which lets the test tell a closed connection from
  // one that is merely no longer registered.
  redisdb::Conn first = s.conn();
  auto first_id = block_on(redisdb::run(first, {"CLIENT", "ID"}));
  ASSERT_TRUE(first_id.ok());

  // A failed reconnect leaves the session as it was.
  EXPECT_FALSE(s.connect(1).ok());
  EXPECT_EQ(s.ok({"GET", "registry:which"}), "one");

  // A successful one replaces it and closes the old connection, as a close
  // would: a handle taken before fails from then on, and the server sees it go.
  ASSERT_TRUE(s.connect(plain(), {}, {}, 2).ok());
  // The key was written in database 1, so null here means that the id now leads to the new
  // connection in database 2.
  EXPECT_TRUE(s.ok({"GET", "registry:which"}).is_null());
  auto old = block_on(redisdb::run(first, {"GET", "registry:which"}));
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error(), "Connection closed");
  const std::string old_id = std::to_string(first_id->integer);
  // The server notices a closed socket in its own time, so the list is polled. An id that is no
  // longer connected gives an empty list, not an error.
  EXPECT_TRUE(redis_test::eventually([&] {
    auto list = s.cmd({"CLIENT", "LIST", "ID", old_id});
    return list.ok() && list->get<std::string>().empty();
  }));

  block_on(redisdb::redis_close(s.st, s.id));
  EXPECT_EQ(s.cmd({"PING"}).error(), "Redis oturumu bulunamadı");
  block_on(redisdb::redis_close(s.st, s.id));  // again: nothing happens
  block_on(redisdb::redis_close(s.st, "never-opened"));
}

// Closing a session, or connecting again under its id, ends its connection and
// the command waiting on it (which holds a handle of its own).
TEST(RedisSession, CloseOrReplaceWithACommandInFlight) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  struct Case {
    const char* what;
    bool replace;
  } cases[] = {{"redis_close", false}, {"redis_connect under the same id", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s, other;
    ASSERT_TRUE(s.connect(plain(), {}, {}, 4).ok());
    ASSERT_TRUE(other.connect(plain(), {}, {}, 4).ok());
    // The list must be empty, or BLPOP would return at once instead of staying in flight.
    other.ok({"DEL", "inflight:list"});
    const std::string client = std::to_string(s.ok({"CLIENT", "ID"}).get<std::int64_t>());

    std::promise<core::Result<redisdb::Reply>> done;
    auto fut = done.get_future();
    redisdb::Conn conn = s.conn();
    // With timeout 0, BLPOP waits without limit, so as long as nobody pushes to the list only the
    // end of the connection can complete the promise.
    asio::co_spawn(core::runtime().executor(),
                   redis_test::deliver_to(redisdb::run(conn, {"BLPOP", "inflight:list", "0"}), &done), asio::detached);
    conn = redisdb::Conn();  // the command holds its own handle
    // Closing before the server has received the command would test a different case, so the test
    // goes on only when the observer sees the client inside BLPOP.
    ASSERT_TRUE(redis_test::eventually([&] {
      auto info = other.cmd({"CLIENT", "LIST", "ID", client});
      return info.ok() && info->get<std::string>().find(" cmd=blpop ") != std::string::npos;
    }));

    if (c.replace) {
      ASSERT_TRUE(s.connect(plain(), {}, {}, 4).ok());
      EXPECT_EQ(s.ok({"PING"}), "PONG") << "the new connection serves the id";
    } else {
      block_on(redisdb::redis_close(s.st, s.id));
      EXPECT_EQ(s.cmd({"PING"}).error(), "Redis oturumu bulunamadı");
    }
    // A bounded wait turns a command that is never released into a test failure; calling get()
    // straight away would hang the run.
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = fut.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Connection closed");
    EXPECT_TRUE(redis_test::eventually([&] {
      auto info = other.cmd({"CLIENT", "LIST", "ID", client});
      return info.ok() && info->get<std::string>().empty();
    })) << "the server sees the client gone";
  }
}

// Shared with the commands: the last one is still inside the timer's cancel()
// when this coroutine may already resume and end.
struct ManyAtOnce {
  // The timer serves as a signal: its expiry is the largest time point, so the wait ends only when
  // the last command cancels it.
  ManyAtOnce(asio::any_io_executor ex, int n)
      : got(static_cast<std::size_t>(n)), left(n), all_done(ex, std::chrono::steady_clock::time_point::max()) {}
  std::vector<std::string> got;
  std::atomic<int> left;
  asio::steady_timer all_done;
};

// Starts n commands at once on one handle and returns their answers by index. Needs n of at least
// 1, because with none to finish nothing cancels the timer.
asio::awaitable<std::vector<std::string>> many_at_once(redisdb::Conn conn, int n) {
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<ManyAtOnce>(ex, n);
  for (int i = 0; i < n; ++i) {
    asio::co_spawn(
        ex,
        [conn, st, i]() -> asio::awaitable<void> {
          // The mix of reply types makes a shifted pairing visible: i = 3 expects the string "m3",
          // while i = 4 adds 4 to a fresh counter and expects the integer 4, stored as "4".
          redisdb::Command cmd = i % 3 == 0
                                     ? redisdb::Command{"ECHO", "m" + std::to_string(i)}
                                     : redisdb::Command{"INCRBY", "pairing:" + std::to_string(i), std::to_string(i)};
          auto r = co_await redisdb::run(conn, std::move(cmd));
          st->got[std::size_t(i)] = r.ok() ? redisdb::rv_str(*r).value_or("?") : r.error();
          // The decrement is atomic and its result is tested directly, so exactly one coroutine
          // sees zero and cancels the timer.
          if (--st->left == 0) st->all_done.cancel();
        },
        asio::detached);
  }
  std::error_code ec;
  // A cancelled wait completes with an error; redirecting it into ec keeps the normal ending from
  // being thrown as an exception.
  co_await st->all_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return std::move(st->got);
}

TEST(RedisSession, ThousandConcurrentCommandsArePairedOnOneConnection) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Session s;
  ASSERT_TRUE(s.connect(plain(), {}, {}, 5).ok());
  // The counters must start from nothing, both for INCRBY to answer with i itself and for the key
  // count at the end.
  s.ok({"FLUSHDB"});
  const auto clients_before = s.ok({"CLIENT", "LIST"}).get<std::string>();
  auto got = block_on(many_at_once(s.conn(), 1000));
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(got[std::size_t(i)], i % 3 == 0 ? "m" + std::to_string(i) : std::to_string(i)) << i;
  // Still the one connection of this session.
  auto me = s.ok({"CLIENT", "ID"}).get<std::int64_t>();
  auto list = s.ok({"CLIENT", "LIST", "ID", std::to_string(me)}).get<std::string>();
  EXPECT_NE(list.find("db=5"), std::string::npos);
  // Of the indexes 0 to 999, 334 are multiples of 3 and only echo; the other 666 each create one
  // key.
  EXPECT_EQ(s.ok({"DBSIZE"}), 666);
}

// A caller that gives up (the agent's time limit) leaves a slot that absorbs
// the late reply, so the next command gets its own answer.
TEST(RedisSession, CancelledCommandKeepsThePairing) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  using namespace asio::experimental::awaitable_operators;
  Session s, other;
  ASSERT_TRUE(s.connect(plain(), {}, {}, 6).ok());
  ASSERT_TRUE(other.connect(plain(), {}, {}, 6).ok());
  other.ok({"DEL", "cancel:list"});
  redisdb::Conn conn = s.conn();
  // The handle is passed as a parameter, not captured, so it lives in the coroutine's own frame
  // rather than in the temporary lambda.
  auto raced = block_on([](redisdb::Conn c) -> asio::awaitable<std::string> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    redisdb::Command blpop{"BLPOP", "cancel:list", "0"};
    // The operator waits for whichever side finishes first and cancels the other. The list is
    // empty, so the timer wins after 100 ms; index 1 of the variant is the timer.
    auto r = co_await (redisdb::run(c, std::move(blpop)) || t.async_wait(asio::use_awaitable));
    co_return r.index() == 0 ? std::string("reply") : std::string("timer");
  }(conn));
  EXPECT_EQ(raced, "timer");
  std::promise<core::Result<redisdb::Reply>> pinged;
  auto fut = pinged.get_future();
  // The server still holds this client in BLPOP, so the ECHO queues up behind it and can't be
  // answered before the push below.
  asio::co_spawn(core::runtime().executor(), redis_test::deliver_to(redisdb::run(conn, {"ECHO", "after"}), &pinged),
                 asio::detached);
  // Releases the abandoned BLPOP, whose reply arrives ahead of the one for ECHO. If its slot had
  // been dropped with the caller, ECHO would be given the popped element.
  other.ok({"RPUSH", "cancel:list", "x"});
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = fut.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->str, "after");
}

TEST(RedisSession, ServerGoingAwayFailsCommandsWithoutUnregistering) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Session s, other;
  ASSERT_TRUE(s.connect(plain(), {}, {}, 6).ok());
  ASSERT_TRUE(other.connect(plain()).ok());
  auto id = s.ok({"CLIENT", "ID"}).get<std::int64_t>();
  other.ok({"CLIENT", "KILL", "ID", std::to_string(id)});
  auto r = s.cmd({"PING"});
  ASSERT_FALSE(r.ok());
  // The same kill can reach the client as an orderly end of stream or as a reset, depending on
  // timing, so both texts are accepted.
  EXPECT_TRUE(r.error() == "Connection closed by server" || r.error() == "Connection reset by peer") << r.error();
  EXPECT_TRUE(block_on(redisdb::get_conn(s.st, s.id)).ok());
  // A later command reports the same cause as the first, and the id stays registered until it is
  // closed or replaced.
  EXPECT_EQ(s.cmd({"PING"}).error(), r.error());
}

}  // namespace
