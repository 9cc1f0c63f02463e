// Protocol 3 against the real server, with redis-cli -3 --json as the oracle:
// the same commands give the same JSON, the key views read as on protocol 2,
// and the commands a push answers keep every later reply in its place.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json_text.h"
#include "redis_env.h"
#include "support/process.h"

namespace {

using redis_test::block_on;
using redis_test::env_port;
using redis_test::Session;

constexpr int kDb = 14;

std::uint16_t plain() { return env_port("QUORIN_TEST_REDIS_PORT"); }

// What redis-cli -3 --json prints for the command, parsed.
core::Json oracle(const std::vector<std::string>& cmd) {
  // The options come first because redis-cli takes the first word that is not an option as the
  // start of the command. The -n value has to match the sessions' database, or the oracle would
  // read other keys.
  std::vector<std::string> argv = {
      "redis-cli", "-3", "--json", "-h", "127.0.0.1", "-p", std::to_string(plain()), "-n", std::to_string(kDb)};
  argv.insert(argv.end(), cmd.begin(), cmd.end());
  testing_support::Process p({.argv = argv, .pipe_stdout = true, .stderr_file = std::nullopt});
  std::string out;
  while (auto line = p.read_line(std::chrono::seconds(20))) out += *line;
  p.wait(std::chrono::seconds(20));
  // The false turns exceptions off: output that is not JSON gives a discarded value, and the check
  // below then prints the raw text.
  auto j = core::Json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << out;
  return j;
}

struct Resp3 : ::testing::Test {
  void SetUp() override {
    REDIS_REQUIRE("QUORIN_TEST_REDIS_PORT");
    if (std::system("redis-cli --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "redis-cli is not installed";
    ASSERT_TRUE(v2.connect(plain(), {}, {}, kDb).ok());
    v2.ok({"FLUSHDB"});
    // One key for each type the views handle, with values picked for the conversions: fractional
    // and negative scores, a space, a two-byte UTF-8 character. The stream entry has a fixed id,
    // so XRANGE gives the same reply on every run.
    for (const auto& cmd : std::vector<std::vector<std::string>>{{"HSET", "h", "f1", "a", "f2", "b c"},
                                                                 {"ZADD", "z", "1.5", "m", "2", "n", "-0.25", "o"},
                                                                 {"RPUSH", "l", "a", "b", "\xc3\xa7"},
                                                                 {"SADD", "s", "x"},
                                                                 {"SET", "str", "hello"},
                                                                 {"XADD", "x", "1-1", "k", "v"}})
      v2.ok(cmd);
    ASSERT_TRUE(v3.connect(plain(), {}, {}, kDb).ok());
    // HELLO 3 switches only this connection, so later calls through v3 get protocol 3 replies
    // while v2 stays as it connected.
    v3.ok({"HELLO", "3"});
  }
  Session v2, v3;
};

TEST_F(Resp3, RepliesAsRedisCliReadsThem) {
  // Every command here only reads, because each one runs three times, by the oracle, as a tree and
  // as text, and must answer alike. DEBUG PROTOCOL makes the server send one reply of the named
  // type.
  const std::vector<std::vector<std::string>> commands = {
      {"HGETALL", "h"},
      {"ZRANGE", "z", "0", "-1", "WITHSCORES"},
      {"ZSCORE", "z", "m"},
      {"LRANGE", "l", "0", "-1"},
      {"SMEMBERS", "s"},
      {"GET", "str"},
      {"GET", "missing"},
      {"EXISTS", "h", "z"},
      {"TYPE", "x"},
      {"TTL", "h"},
      {"XRANGE", "x", "-", "+"},
      {"CONFIG", "GET", "maxmemory-policy"},
      {"DEBUG", "PROTOCOL", "verbatim"},
      {"DEBUG", "PROTOCOL", "true"},
      {"DEBUG", "PROTOCOL", "false"},
      {"DEBUG", "PROTOCOL", "double"},
      {"DEBUG", "PROTOCOL", "set"},
      {"DEBUG", "PROTOCOL", "map"},
      {"DEBUG", "PROTOCOL", "null"},
      {"DEBUG", "PROTOCOL", "integer"},
  };
  for (const auto& cmd : commands) {
    SCOPED_TRACE(::testing::PrintToString(cmd));
    const core::Json want = oracle(cmd);
    EXPECT_EQ(v3.ok(cmd), want) << "as a tree";
    // The same command again with the last argument true, which gives JSON text. It is parsed back
    // before comparing, so only the value counts and not the spacing.
    auto text = block_on(redisdb::redis_command(v3.st, v3.id, cmd, true));
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(core::json_value(std::move(*text)), want) << "as the console's text";
  }
  // Beyond what redis-cli reads: an attribute gives the reply after it.
  EXPECT_EQ(v3.ok({"DEBUG", "PROTOCOL", "attrib"}), "Some real reply following the attribute");
}

TEST_F(Resp3, KeyViewsReadAsOnProtocol2) {
  for (const char* key : {"h", "z", "l", "s", "str", "x"}) {
    SCOPED_TRACE(key);
    for (bool text : {true, false}) {
      auto two = block_on(redisdb::redis_get(v2.st, v2.id, key, text));
      auto three = block_on(redisdb::redis_get(v3.st, v3.id, key, text));
      ASSERT_TRUE(two.ok() && three.ok());
      EXPECT_EQ(three->keyType, two->keyType);
      // The seeded keys have no expiry, so both sides read -1 and no second can tick over between
      // the two calls.
      EXPECT_EQ(three->ttl, two->ttl);
      EXPECT_EQ(core::json_value(std::move(three->value)), core::json_value(std::move(two->value)));
    }
  }
  auto z = block_on(redisdb::redis_get(v3.st, v3.id, "z", true));
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(core::json_value(std::move(z->value)),
            core::Json::parse(R"([{"member":"o","score":-0.25},{"member":"m","score":1.5},{"member":"n","score":2}])"));
  auto x = block_on(redisdb::redis_get(v3.st, v3.id, "x", true));
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(x->keyType, "stream");
}

TEST_F(Resp3, PushAnsweredCommandsKeepTheRepliesInPlace) {
  // Ordinary commands stand between the push-answered ones as probes. If the confirmation of
  // UNSUBSCRIBE were left unread or counted twice, PING would get the wrong reply. The lowercase
  // row shows that the name is matched in either case.
  struct Case {
    std::vector<std::string> cmd;
    core::Json answer;
  } cases[] = {
      {{"UNSUBSCRIBE"}, nullptr},       {{"PING"}, "PONG"},          {{"PUNSUBSCRIBE", "p:*"}, nullptr},
      {{"GET", "str"}, "hello"},        {{"SUNSUBSCRIBE"}, nullptr}, {{"TYPE", "h"}, "hash"},
      {{"unsubscribe", "ch"}, nullptr}, {{"TTL", "h"}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd[0]);
    EXPECT_EQ(v3.ok(c.cmd), c.answer);
  }
  auto kv = block_on(redisdb::redis_get(v3.st, v3.id, "h", true));
  ASSERT_TRUE(kv.ok());
  EXPECT_EQ(kv->keyType, "hash");
  EXPECT_EQ(kv->ttl, -1);
}

}  // namespace
