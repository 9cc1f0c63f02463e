// The Redis tools against a real redis-server (tests/servers/redis.sh), run as
// jobs: temporary sessions, replies, the deadline, one job id delivered twice.
#include "redisdb/redisdb.h"
#include "tool_env.h"

namespace {

using agent_test::Agent;
using agent_test::err_of;
using agent_test::Json;
using agent_test::tool;
using namespace std::chrono_literals;

// An Agent with a stored connection to the test server and a key prefix of its own. Build it after
// AGENT_REQUIRE, which skips when the port is unset, and inside a running test, because the prefix
// uses the current test's name.
struct RedisAgent : Agent {
  RedisAgent() {
    // The port is stored as the text the environment gives, so these tests also cover a port that
    // is not a number in the record.
    conn = connection("redis", {{"host", "127.0.0.1"}, {"port", agent_test::env("QUORIN_TEST_REDIS_PORT")}, {"db", 5}});
    // Process id and test name keep parallel runs and neighbouring tests apart on one server, for
    // example "agent-test:4242:TypedReads:".
    prefix = "agent-test:" + std::to_string(::getpid()) + ":" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ":";
  }
  core::Result<Json> cmd(const std::string& line) {
    return tool(*this, job("redis_command", conn, {{"command", line}}));
  }
  bool no_agent_sessions() {
    auto st = h.states.get<redisdb::RedisState>();
    // The registry is shared with the jobs' threads, so its lock is held for the whole walk.
    std::lock_guard lk(st->registry->mu);
    // Sessions opened by jobs are told from others by their id, which starts with "agent-".
    for (auto& [id, c] : st->registry->sessions)
      if (id.rfind("agent-", 0) == 0) return false;
    return true;
  }
  std::int64_t conn = 0;
  std::string prefix;
};

TEST(AgentRedis, CommandsAndReplies) {
  AGENT_REQUIRE("QUORIN_TEST_REDIS_PORT");
  RedisAgent a;
  const std::string k = a.prefix + "greeting";
  // The quotes make one argument of two words; the GET below must return them without the quotes.
  EXPECT_EQ(err_of(a.cmd("SET " + k + " \"hello world\"")), R"((ok) {"result":"OK"})");
  EXPECT_EQ(err_of(a.cmd("GET " + k)), R"((ok) {"result":"hello world"})");
  EXPECT_EQ(err_of(a.cmd("GET " + a.prefix + "missing")), R"((ok) {"result":null})");
  // INCR on an absent key starts from 0, and the reply stays a JSON number.
  EXPECT_EQ(err_of(a.cmd("INCR " + a.prefix + "n")), R"((ok) {"result":1})");
  auto unknown = a.cmd("NOSUCHCOMMAND x");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().find("unknown command"), std::string::npos) << unknown.error();
  // A blank command and a missing one are different errors: this one is present but holds no word.
  EXPECT_EQ(err_of(a.cmd("   ")), "Boş komut");
  EXPECT_EQ(err_of(tool(a, a.job("redis_command", a.conn))), "command yok");
  EXPECT_EQ(err_of(tool(a, a.job("redis_get", a.conn))), "key yok");
  EXPECT_EQ(err_of(tool(a, a.job("redis_flush", a.conn))), "Bilinmeyen iş: redis_flush");
  EXPECT_TRUE(a.no_agent_sessions());
}

TEST(AgentRedis, KeysWithTypesAndTtls) {
  AGENT_REQUIRE("QUORIN_TEST_REDIS_PORT");
  RedisAgent a;
  ASSERT_TRUE(a.cmd("SET " + a.prefix + "a 1").ok());
  ASSERT_TRUE(a.cmd("SET " + a.prefix + "b 1 EX 1000").ok());
  ASSERT_TRUE(a.cmd("RPUSH " + a.prefix + "c x y").ok());
  auto keys = tool(a, a.job("redis_keys", a.conn, {{"pattern", a.prefix + "*"}}));
  ASSERT_TRUE(keys.ok()) << keys.error();
  // The checks by index below rely on the answer being ordered by key: a, b, c.
  ASSERT_EQ((*keys)["keys"].size(), 3u);
  // Redis reports a TTL of -1 for a key without expiry.
  EXPECT_EQ((*keys)["keys"][0], (Json{{"key", a.prefix + "a"}, {"type", "string"}, {"ttl", -1}}));
  EXPECT_EQ((*keys)["keys"][1]["type"], "string");
  // Set to expire in 1000 s; the margin of 100 s allows for a slow run.
  EXPECT_GT((*keys)["keys"][1]["ttl"].get<int>(), 900);
  EXPECT_EQ((*keys)["keys"][2]["type"], "list");
  // 0 and -5 are raised to 1, and the text "2" is read as a number. 2.5 and "abc" fall back to the
  // default limit, which is large enough for all three keys.
  for (auto& [limit, want] :
       std::vector<std::pair<Json, std::size_t>>{{0, 1}, {-5, 1}, {"2", 2}, {2.5, 3}, {"abc", 3}}) {
    auto r = tool(a, a.job("redis_keys", a.conn, {{"pattern", a.prefix + "*"}, {"limit", limit}}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["keys"].size(), want) << limit.dump();
  }
  // A leading space is part of the pattern.
  auto spaced = tool(a, a.job("redis_keys", a.conn, {{"pattern", " " + a.prefix + "*"}}));
  EXPECT_EQ((*spaced)["keys"].size(), 0u);
}

TEST(AgentRedis, TypedReads) {
  AGENT_REQUIRE("QUORIN_TEST_REDIS_PORT");
  RedisAgent a;
  // JSON has no infinity, so the score of "top" is expected as null. The members come back in
  // score order.
  ASSERT_TRUE(a.cmd("ZADD " + a.prefix + "z 1 one 2.5 two +inf top").ok());
  ASSERT_TRUE(a.cmd("HSET " + a.prefix + "h f1 v1 f2 v2").ok());
  auto z = tool(a, a.job("redis_get", a.conn, {{"key", a.prefix + "z"}}));
  EXPECT_EQ(
      err_of(z),
      R"((ok) {"type":"zset","value":[{"member":"one","score":1.0},{"member":"two","score":2.5},{"member":"top","score":null}],"ttl":-1})");
  auto h = tool(a, a.job("redis_get", a.conn, {{"key", a.prefix + "h"}}));
  EXPECT_EQ(err_of(h), R"((ok) {"type":"hash","value":{"f1":"v1","f2":"v2"},"ttl":-1})");
  auto missing = tool(a, a.job("redis_get", a.conn, {{"key", a.prefix + "none"}}));
  // For an absent key Redis itself answers type "none" and TTL -2, so this is a result and not an
  // error.
  EXPECT_EQ(err_of(missing), R"((ok) {"type":"none","value":null,"ttl":-2})");
}

TEST(AgentRedis, OversizedReadIsReplacedAndReportedDone) {
  AGENT_REQUIRE("QUORIN_TEST_REDIS_PORT");
  RedisAgent a;
  // 300000 bytes are more than 256 * 1024 = 262144, so the value alone breaks the limit.
  ASSERT_TRUE(a.cmd("SET " + a.prefix + "big " + std::string(300000, 'x')).ok());
  auto run = a.run(a.job("redis_get", a.conn, {{"key", a.prefix + "big"}}));
  EXPECT_TRUE(run.done());
  EXPECT_EQ(run.result(), (Json{{"error", "Sonuç 256 KB sınırını aşıyor"}, {"truncated", true}}));
  // The first member of the post is its status: an oversized result is replaced, but the job still
  // counts as done.
  EXPECT_EQ(run.posts[1].begin().value(), "done");
}

TEST(AgentRedis, DeadlineClosesTheConnectionAtOnce) {
  AGENT_REQUIRE("QUORIN_TEST_REDIS_PORT");
  RedisAgent a;
  std::string list = a.prefix + "never";
  // BLPOP with time-out 0 waits without end on a list nobody fills, so only the job's 5 s deadline
  // can end it.
  auto run = a.run(a.job("redis_command", a.conn, {{"command", "BLPOP " + list + " 0"}}, 5), 30s);
  EXPECT_EQ(run.error(), "Zaman aşımı (5 sn)");
  // The blocked client is gone from the server and the session from the registry.
  bool gone = false;
  // Polls for about 10 s (200 * 50 ms). The polling client is listed with its own CLIENT command,
  // so it does not match "cmd=blpop" itself.
  for (int i = 0; i < 200 && !gone; ++i) {
    auto clients = a.cmd("CLIENT LIST");
    ASSERT_TRUE(clients.ok());
    gone = (*clients)["result"].get<std::string>().find("cmd=blpop") == std::string::npos && a.no_agent_sessions();
    if (!gone) std::this_thread::sleep_for(50ms);  // the server's view; nothing to await on our side
  }
  EXPECT_TRUE(gone);
}

TEST(AgentRedis, SameJobIdTwiceAtOnce) {
  AGENT_REQUIRE("QUORIN_TEST_REDIS_PORT");
  RedisAgent a;
  ASSERT_TRUE(a.cmd("SET " + a.prefix + "k v").ok());
  Json job = a.job("redis_command", a.conn, {{"command", "GET " + a.prefix + "k"}});
  // One slow and one quick delivery of the same id: the quick one ends while the
  // slow one still works on its connection.
  Json slow = job;
  // BLPOP waits one second on an empty list and then answers null, which tells this delivery's
  // result from the quick one's "v".
  slow["args"]["command"] = "BLPOP " + a.prefix + "empty 1";
  auto f1 = a.h.start("agent_run_job", Json{{"job", slow}});
  auto f2 = a.h.start("agent_run_job", Json{{"job", job}});
  ASSERT_TRUE(f1.get().ok());
  ASSERT_TRUE(f2.get().ok());
  // start() bypasses Agent::run(), which would have counted the events. Two deliveries with a
  // running and a final event each make 4, and finish() waits for that total.
  a.expect_events(4);
  auto both = a.finish(job["jobId"].get<std::string>());
  std::vector<Json> finals;
  // finish() keeps just the last final event of an id, so both are gathered from the full list
  // here.
  for (auto& e : a.h.app.events())
    if (e.name == "agent:job" && e.payload["status"] != "running") finals.push_back(e.payload);
  ASSERT_EQ(finals.size(), 2u);
  for (auto& f : finals) EXPECT_EQ(f["status"], "done") << f.dump();
  // A set, because the order in which the two deliveries end does not matter; both results must be
  // there.
  std::set<std::string> results;
  for (auto& p : both.posts)
    if (p["status"] == "done") results.insert(p["result"].dump());
  EXPECT_EQ(results, (std::set<std::string>{R"({"result":"v"})", R"({"result":null})"}));
  EXPECT_TRUE(a.no_agent_sessions());
}

TEST(AgentRedis, CredentialsStayOutOfErrors) {
  AGENT_REQUIRE("QUORIN_TEST_REDIS_AUTH_PORT");
  // A plain Agent, not RedisAgent: this test needs the server with a password and must not depend
  // on the other server's port.
  Agent a;
  auto conn = a.connection("redis", {{"host", "127.0.0.1"},
                                     {"port", std::stoi(agent_test::env("QUORIN_TEST_REDIS_AUTH_PORT"))},
                                     {"password", "çok-gizli-parola"}});
  auto run = a.run(a.job("redis_get", conn, {{"key", "k"}}));
  EXPECT_FALSE(run.done());
  EXPECT_EQ(run.error().rfind("Bağlantı hatası: ", 0), 0u) << run.error();
  for (auto& r : a.svc.request_log())
    if (r["path"].get<std::string>().rfind("/api/device-agent/", 0) == 0) {
      // Searches for a part of the password, so a shortened copy is found too.
      EXPECT_EQ(r["body"].get<std::string>().find("çok-gizli"), std::string::npos) << r["body"];
    }
  EXPECT_EQ(a.h.app.events().back().payload.dump().find("çok-gizli"), std::string::npos);
}

}  // namespace
