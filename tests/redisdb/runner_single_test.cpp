// The redis_* commands through the headless runner against the real server:
// argument decoding, results as JSON, failure texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "redis_env.h"
#include "redis_runner.h"

namespace {

using redis_test::Runner;
using testing_support::OJson;

TEST(RedisRunner, SingleServerEndToEnd) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Runner r;
  const int port = std::stoi(*redis_test::env("QUORIN_TEST_REDIS_PORT"));
  // The null username and cluster must be read as not given.
  EXPECT_TRUE(r.ok("redis_connect", {{"sessionId", "s"},
                                     {"host", "127.0.0.1"},
                                     {"port", port},
                                     {"db", 14},
                                     {"username", nullptr},
                                     {"cluster", nullptr}})
                  .is_null());
  // The key list below is compared in full, so the database has to start empty.
  r.ok("redis_command", {{"sessionId", "s"}, {"args", {"FLUSHDB"}}});
  EXPECT_TRUE(
      r.ok("redis_set", {{"sessionId", "s"}, {"key", "greeting"}, {"value", "merhaba"}, {"ttl", 120}}).is_null());
  r.ok("redis_command", {{"sessionId", "s"}, {"args", {"RPUSH", "queue", "a", "b"}}});
  r.ok("redis_command", {{"sessionId", "s"}, {"args", {"HSET", "user:1", "name", "Ada"}}});
  // An empty pattern lists every key. Redis promises no order for its keys, while this comparison
  // is ordered, so the answer has to come sorted.
  EXPECT_EQ(r.ok("redis_keys", {{"sessionId", "s"}, {"pattern", ""}}), OJson({"greeting", "queue", "user:1"}));
  auto types = r.ok("redis_types", {{"sessionId", "s"}, {"keys", {"greeting", "queue", "user:1", "nope"}}});
  EXPECT_EQ(types, OJson({{"greeting", "string"}, {"queue", "list"}, {"user:1", "hash"}, {"nope", "none"}}));
  auto greeting = r.ok("redis_get", {{"sessionId", "s"}, {"key", "greeting"}});
  EXPECT_EQ(greeting["keyType"], "string");
  EXPECT_EQ(greeting["value"], "merhaba");
  // Set to 120 seconds, which leaves 20 for a slow run.
  EXPECT_GT(greeting["ttl"].get<int>(), 100);
  EXPECT_EQ(r.ok("redis_get", {{"sessionId", "s"}, {"key", "user:1"}}).dump(),
            R"({"keyType":"hash","ttl":-1,"value":{"name":"Ada"}})");
  // Fields that look like numbers keep the server's order in the answer's text.
  r.ok("redis_command", {{"sessionId", "s"}, {"args", {"HSET", "order", "10", "a", "2", "b", "1", "c"}}});
  EXPECT_EQ(r.ok("redis_get", {{"sessionId", "s"}, {"key", "order"}}).dump(),
            R"({"keyType":"hash","ttl":-1,"value":{"10":"a","2":"b","1":"c"}})");
  r.ok("redis_command", {{"sessionId", "s"}, {"args", {"DEL", "order"}}});
  // A ttl of 0 takes the expiry away, unlike the server's own EXPIRE, which would delete the key.
  // The -1 read next means a key without expiry; a missing key gives -2, as queue does after its
  // deletion.
  EXPECT_TRUE(r.ok("redis_expire", {{"sessionId", "s"}, {"key", "greeting"}, {"ttl", 0}}).is_null());
  EXPECT_EQ(r.ok("redis_get", {{"sessionId", "s"}, {"key", "greeting"}})["ttl"], -1);
  EXPECT_TRUE(r.ok("redis_del", {{"sessionId", "s"}, {"key", "queue"}}).is_null());
  EXPECT_EQ(r.ok("redis_get", {{"sessionId", "s"}, {"key", "queue"}}).dump(),
            R"({"keyType":"none","ttl":-2,"value":null})");
  // Without HELLO 3 the server answers HGETALL with a flat list of fields and values, and the
  // console passes it on in that shape.
  EXPECT_EQ(r.ok("redis_command", {{"sessionId", "s"}, {"args", {"HGETALL", "user:1"}}}), OJson({"name", "Ada"}));

  EXPECT_EQ(r.fails("redis_command", {{"sessionId", "s"}, {"args", OJson::array()}}), "Komut yok");
  EXPECT_EQ(r.fails("redis_command", {{"sessionId", "s"}, {"args", {"MONITOR"}}}),
            "Bu komut bu konsolda desteklenmiyor: MONITOR");
  // The server refuses the database number, so the connect fails under an id already in use. The
  // PING after it shows that the new session replaces the old one only on success.
  EXPECT_EQ(r.fails("redis_connect", {{"sessionId", "s"}, {"host", "127.0.0.1"}, {"port", port}, {"db", 99}}),
            "Bağlantı hatası: ERR DB index is out of range");
  EXPECT_EQ(r.ok("redis_command", {{"sessionId", "s"}, {"args", {"PING"}}}), "PONG") << "the old session survives";
  EXPECT_TRUE(r.ok("redis_close", {{"sessionId", "s"}}).is_null());
  // Closing a session that is already gone succeeds too.
  EXPECT_TRUE(r.ok("redis_close", {{"sessionId", "s"}}).is_null());
  EXPECT_EQ(r.fails("redis_get", {{"sessionId", "s"}, {"key", "k"}}), "Redis oturumu bulunamadı");
  // The session is closed by now, yet an empty key list still gets an empty answer and not the
  // missing-session error.
  EXPECT_TRUE(r.ok("redis_types", {{"sessionId", "s"}, {"keys", OJson::array()}}).empty());

  // Arguments are decoded in order; the first bad one is named.
  EXPECT_NE(r.fails("redis_connect", {{"sessionId", "s"}, {"host", "h"}, {"port", 70000}}).find("`port`"),
            std::string::npos);
  // Session s no longer exists here, so an error that names the argument shows that decoding comes
  // before the session lookup.
  EXPECT_NE(r.fails("redis_set", {{"sessionId", "s"}, {"key", "k"}, {"value", 5}}).find("value"), std::string::npos);
  EXPECT_NE(r.fails("redis_expire", {{"sessionId", "s"}, {"key", "k"}}).find("ttl"), std::string::npos);
  EXPECT_EQ(r.rc.finish(), 0);
}

// Names and values that are not UTF-8: listed as bytes beside the texts of
// the others, and taken back in that form (or as a string) by the commands.
TEST(RedisRunner, BytesThatAreNotUtf8GoBackAsTheyCame) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Runner r;
  const int port = std::stoi(*redis_test::env("QUORIN_TEST_REDIS_PORT"));
  r.ok("redis_connect", {{"sessionId", "s"}, {"host", "127.0.0.1"}, {"port", port}, {"db", 14}});
  auto cmd = [&](OJson args) { return r.ok("redis_command", {{"sessionId", "s"}, {"args", std::move(args)}}); };
  cmd({"FLUSHDB"});
  // The script builds the names on the server from Lua's decimal escapes, \255\254 being the bytes
  // FF FE, because a JSON string can't carry them.
  cmd({"EVAL", "redis.call('SET', 'bin:\\255\\254', 'fe') redis.call('SET', 'bin:\\255\\253', 'fd')", "0"});
  cmd({"SET", "bin:ok", "text"});
  const std::string u = "\xEF\xBF\xBD";
  // Each byte that can't be decoded becomes one U+FFFD, so both names have the same text and
  // differ only in hex: 62696e3a is "bin:", followed by fffd or fffe.
  const OJson fd = {{"text", "bin:" + u + u}, {"hex", "62696e3afffd"}};
  const OJson fe = {{"text", "bin:" + u + u}, {"hex", "62696e3afffe"}};
  // By bytes: two names alike as texts stay two.
  EXPECT_EQ(r.ok("redis_keys", {{"sessionId", "s"}, {"pattern", "bin:*"}}), OJson({"bin:ok", fd, fe}));
  EXPECT_EQ(r.ok("redis_get", {{"sessionId", "s"}, {"key", fe}})["value"], "fe");
  // The hex alone is enough to name a key, in capitals as well.
  EXPECT_EQ(r.ok("redis_get", {{"sessionId", "s"}, {"key", {{"hex", "62696E3AFFFD"}}}})["value"], "fd");
  // The answer is keyed by text, so only one of the two names that look alike is asked for.
  auto types = r.ok("redis_types", {{"sessionId", "s"}, {"keys", {fd, "bin:ok"}}});
  EXPECT_EQ(types.size(), 2u);
  EXPECT_EQ(types["bin:" + u + u], "string");
  EXPECT_EQ(types["bin:ok"], "string");

  // The value is a NUL, the byte FF and the letter b. The NUL must survive in the text form too,
  // hence the std::string with an explicit length below.
  r.ok("redis_set", {{"sessionId", "s"}, {"key", fd}, {"value", {{"hex", "00ff62"}}}});
  EXPECT_EQ(r.ok("redis_get", {{"sessionId", "s"}, {"key", fd}}),
            OJson({{"keyType", "string"},
                   {"ttl", -1},
                   {"value", {{"text", std::string("\0", 1) + u + "b"}, {"hex", "00ff62"}}}}));
  // Three proves that the raw bytes were stored: the hex digits would count 6, and the text with
  // its replacement character 5.
  EXPECT_EQ(cmd({"STRLEN", fd}), 3);
  r.ok("redis_expire", {{"sessionId", "s"}, {"key", fd}, {"ttl", 100}});
  EXPECT_GT(cmd({"TTL", fd}).get<int>(), 90);
  r.ok("redis_del", {{"sessionId", "s"}, {"key", fd}});
  // Only fe is left. Had the delete gone by text, it could not have told the two apart.
  EXPECT_EQ(cmd({"EXISTS", fd, fe}), 1);

  // One row for each way a key can be wrong: an odd number of digits, letters outside hex, a map
  // without hex, and a plain number. Each message must name its own reason.
  struct Bad {
    OJson key;
    const char* says;
  } bad[] = {
      {{{"hex", "fff"}}, "odd"}, {{{"hex", "zz"}}, "hexadecimal"}, {{{"text", "x"}}, "`hex`"}, {5, "map with `hex`"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.key.dump());
    EXPECT_NE(r.fails("redis_get", {{"sessionId", "s"}, {"key", b.key}}).find(b.says), std::string::npos);
  }
  EXPECT_EQ(r.rc.finish(), 0);
}

// A session connected again under its id: the command waiting on the old
// connection fails, and the process still ends when its input closes.
TEST(RedisRunner, ReconnectUnderTheSameIdEndsTheWaitingCommand) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
  Runner r;
  const int port = std::stoi(*redis_test::env("QUORIN_TEST_REDIS_PORT"));
  const OJson connect = {{"sessionId", "s"}, {"host", "127.0.0.1"}, {"port", port}, {"db", 14}};
  r.ok("redis_connect", connect);
  // A second session does the watching, because s will be blocked and its connection can't answer
  // CLIENT LIST meanwhile.
  r.ok("redis_connect", {{"sessionId", "watch"}, {"host", "127.0.0.1"}, {"port", port}, {"db", 14}});
  // The process id keeps the list name unique, so no other run can push to it and end the wait.
  const std::string list = "runner:replace:" + std::to_string(::getpid());
  // send returns the request's id without waiting for the answer. The timeout 0 blocks without
  // limit, so the command can only end through the reconnect.
  const int blpop = r.rc.send("redis_command", {{"sessionId", "s"}, {"args", {"BLPOP", list, "0"}}});
  bool waiting = false;
  // Up to 500 polls, 20 ms apart, give the server at least 10 seconds. Reconnecting before BLPOP
  // has reached it would not test a waiting command.
  for (int i = 0; i < 500 && !waiting; ++i) {
    auto clients = r.ok("redis_command", {{"sessionId", "watch"}, {"args", {"CLIENT", "LIST"}}});
    waiting = clients.is_string() && clients.get<std::string>().find("cmd=blpop") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the server's view
  }
  ASSERT_TRUE(waiting);

  r.ok("redis_connect", connect);
  // The answer belongs to the earlier request: it must fail with the closed connection and not
  // move over to the new one.
  auto a = r.rc.wait(blpop, std::chrono::seconds(10));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Connection closed");
  EXPECT_EQ(r.ok("redis_command", {{"sessionId", "s"}, {"args", {"PING"}}}), "PONG");
  r.ok("redis_close", {{"sessionId", "s"}});
  // The time limit matters here: a thread still stuck on the old connection would keep the process
  // from ending.
  EXPECT_EQ(r.rc.finish(std::chrono::seconds(10)), 0);
}

}  // namespace
