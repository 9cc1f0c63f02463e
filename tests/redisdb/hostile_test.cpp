// Sessions against a hostile server of our own: one that announces a huge
// aggregate and fills it, stalls in the middle of a reply, answers with push
// frames on protocol 3 or puts attributes before its replies.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>

#include "core/json_text.h"
#include "peers/redis_peer.h"
#include "redis_env.h"
#include "support/sanitizer.h"

namespace {

using peers::RedisPeer;
using redis_test::block_on;
using redis_test::Session;
using Answer = RedisPeer::Answer;

// A command of the module running on the runtime, its answer awaited later;
// the state lives as long as the coroutine needs it, answered or not.
template <class T>
struct Pending {
  std::shared_ptr<std::promise<T>> promise = std::make_shared<std::promise<T>>();
  std::shared_future<T> answer = promise->get_future().share();

  explicit Pending(std::function<asio::awaitable<T>()> start) {
    asio::co_spawn(
        core::runtime().executor(),
        [p = promise, start = std::move(start)]() -> asio::awaitable<void> { p->set_value(co_await start()); },
        asio::detached);
  }
  bool done(std::chrono::seconds within = std::chrono::seconds(30)) const {
    return answer.wait_for(testing_support::scaled(within)) == std::future_status::ready;
  }
};

// Resident memory of this process, in bytes: now, and at its peak since reset_peak.
std::uint64_t status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}
std::uint64_t rss() { return status_kb("VmRSS"); }
std::uint64_t peak() { return status_kb("VmHWM"); }
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string times(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kNulls = times("_\r\n", 4096);

struct Hostile : ::testing::Test {
  void connect(RedisPeer& peer) { ASSERT_TRUE(s.connect(peer.port()).ok()); }
  Session s;
};

TEST_F(Hostile, AHugeAggregateHoldsAboutTwiceWhatCameAndNeverPastTheCap) {
  // 4,294,967,295 elements announced, ten million nulls (30 MB) sent, then silence;
  // a TYPE is answered so without end.
  // Fewer under a sanitizer, where resident sizes mean nothing.
  constexpr std::uint64_t kSent = (testing_support::kSanitized ? 1'000'000 : 10'000'000) * 3;
  RedisPeer peer([&](const std::vector<std::string>& cmd) -> Answer {
    return Answer::endless("*4294967295\r\n", kNulls, cmd[0] == "TYPE" ? 0 : kSent);
  });
  const std::uint64_t kMost = 2 * kSent + redisdb::Parser::kHeldBeyondTwice;

  struct Case {
    const char* what;
    bool text;  // the console's JSON text, else the reply as a tree
  } cases[] = {{"console", true}, {"tree", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    connect(peer);
    reset_peak();
    const std::uint64_t before = rss(), sent_before = peer.sent();
    const int hung = peer.hangups();
    Pending<core::Result<core::Json>> cmd([&, text = c.text] {
      return redisdb::redis_command(s.st, s.id, {"LRANGE", "k", "0", "-1"}, text);
    });
    ASSERT_TRUE(peer.wait([&](RedisPeer& p) { return p.sent() - sent_before >= kSent || p.hangups() > hung; }));
    if (c.text) {
      EXPECT_FALSE(cmd.done(std::chrono::seconds(0))) << "a JSON text of the nulls is well under the caps";
    } else {
      // A tree costs some 80 bytes a null: it stops long before the peer does.
      ASSERT_TRUE(cmd.done());
      ASSERT_FALSE(cmd.answer.get().ok());
      EXPECT_NE(cmd.answer.get().error().find("reply too large"), std::string::npos) << cmd.answer.get().error();
    }
    const std::uint64_t held = peak() - std::min(peak(), before);
    if (!testing_support::kSanitized) {
      EXPECT_LE(held, kMost) << "peak " << held / 1024 << " KiB";
    }
    // Closing the session ends a command still waiting for the rest of its reply.
    block_on(redisdb::redis_close(s.st, s.id));
    ASSERT_TRUE(cmd.done());
    EXPECT_FALSE(cmd.answer.get().ok());
    ASSERT_TRUE(peer.wait([&](RedisPeer& p) { return p.hangups() > hung; })) << "the socket is closed";
  }

  // A key view whose TYPE is answered without end fails by itself.
  connect(peer);
  reset_peak();
  const std::uint64_t before = rss();
  auto kv = block_on(redisdb::redis_get(s.st, s.id, "k", true));
  ASSERT_FALSE(kv.ok());
  EXPECT_NE(kv.error().find("reply too large"), std::string::npos) << kv.error();
  if (!testing_support::kSanitized) {
    EXPECT_LE(peak() - std::min(peak(), before), kMost);
  }
}

TEST_F(Hostile, ClosingTheSessionEndsAStalledReplyAndTheCommandsBehindIt) {
  RedisPeer peer([](const std::vector<std::string>& cmd) -> Answer {
    if (cmd[0] == "GET") return Answer::stalled("$10\r\nhello");
    return Answer::reply("+PONG\r\n");
  });
  connect(peer);
  ASSERT_EQ(s.ok({"PING"}), "PONG");
  Pending<core::Result<core::Json>> get([&] { return redisdb::redis_command(s.st, s.id, {"GET", "k"}, true); });
  ASSERT_TRUE(peer.wait([](RedisPeer& p) { return p.received().size() == 2; }));
  auto conn = s.conn();  // taken before the close, as a command in flight has it
  Pending<core::Result<redisdb::Reply>> ping([conn] { return redisdb::run(conn, {"PING"}); });
  Pending<core::Result<redisdb::KeyValue>> view([&] { return redisdb::redis_get(s.st, s.id, "k", true); });
  EXPECT_FALSE(get.done(std::chrono::seconds(0)));

  block_on(redisdb::redis_close(s.st, s.id));
  ASSERT_TRUE(get.done()) << "a closed session answers its commands";
  ASSERT_FALSE(get.answer.get().ok());
  EXPECT_EQ(get.answer.get().error(), "Connection closed");
  ASSERT_TRUE(ping.done());
  ASSERT_FALSE(ping.answer.get().ok());
  EXPECT_EQ(ping.answer.get().error(), "Connection closed");
  ASSERT_TRUE(view.done());
  EXPECT_FALSE(view.answer.get().ok());
  EXPECT_TRUE(peer.wait([](RedisPeer& p) { return p.hangups() >= 1; })) << "the socket is closed";
  EXPECT_EQ(s.cmd({"PING"}).error(), "Redis oturumu bulunamadı");
}

// A map whose key is a map whose key is a map... `depth` deep, some 8 bytes a
// level on the wire; each level escapes the text of the key inside it once more.
std::string keys_in_keys(int depth) {
  std::string r = "%1\r\n+a\r\n:1\r\n";
  for (int i = 1; i < depth; ++i) r = "%1\r\n" + r + ":1\r\n";
  return r;
}

TEST_F(Hostile, MapsNestedAsMapKeysStayWithinTheReplyBudget) {
  RedisPeer peer([](const std::vector<std::string>& cmd) -> Answer {
    if (cmd[0] == "DEEP") return Answer::reply(keys_in_keys(std::stoi(cmd[1])));
    return Answer::reply("+PONG\r\n");
  });
  connect(peer);
  struct Case {
    int depth;
    bool answers;  // else "reply too large"
  } cases[] = {{12, true}, {24, true}, {40, false}};
  for (const auto& c : cases) {
    for (bool text : {true, false}) {
      SCOPED_TRACE(std::to_string(c.depth) + (text ? " as text" : " as a tree"));
      reset_peak();
      const std::uint64_t before = rss();
      auto r = block_on(redisdb::redis_command(s.st, s.id, {"DEEP", std::to_string(c.depth)}, text));
      if (!testing_support::kSanitized) {
        // Depth 24 makes a key of 33 MB; without the budget depth 40 would make 2 TB.
        EXPECT_LE(peak() - std::min(peak(), before), std::uint64_t(512) << 20);
      }
      if (!c.answers) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "reply too large");
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.error();
      core::Json v = core::json_value(std::move(*r));
      ASSERT_TRUE(v.is_object());
      EXPECT_EQ(v.begin().value(), 1);
      EXPECT_GT(v.begin().key().size(), std::size_t(1) << (c.depth - 1)) << "escaped once a level";
    }
  }
  EXPECT_EQ(s.ok({"PING"}), "PONG") << "the session goes on";
}

// Protocol 3 as a server speaks it, with what a hostile one adds.
std::string push(const std::string& kind, const std::string& tail) {
  return ">3\r\n$" + std::to_string(kind.size()) + "\r\n" + kind + "\r\n" + tail;
}

TEST_F(Hostile, Resp3PushesThatAnswerACommandArePairedWithIt) {
  const std::string invalidate = ">2\r\n$10\r\ninvalidate\r\n*1\r\n$1\r\nk\r\n";
  RedisPeer peer([&](const std::vector<std::string>& cmd) -> Answer {
    const std::string& n = cmd[0];
    if (n == "HELLO") return Answer::reply("%1\r\n$5\r\nproto\r\n:3\r\n");
    if (n == "UNSUBSCRIBE") return Answer::reply(push("unsubscribe", "_\r\n:0\r\n"));
    if (n == "punsubscribe") return Answer::reply(invalidate + push("punsubscribe", "$2\r\np*\r\n:0\r\n"));
    if (n == "SUNSUBSCRIBE") return Answer::reply(push("sunsubscribe", "$2\r\nch\r\n:0\r\n"));
    if (n == "GET") return Answer::reply(invalidate + "$1\r\n1\r\n");
    if (n == "TYPE") return Answer::reply("+string\r\n");
    if (n == "TTL") return Answer::reply(":-1\r\n");
    return Answer::reply("+" + n + "\r\n");
  });
  connect(peer);
  s.ok({"HELLO", "3"});
  struct Case {
    std::vector<std::string> cmd;
    core::Json answer;
  } cases[] = {
      {{"UNSUBSCRIBE"}, nullptr},        {{"ECHO"}, "ECHO"}, {{"punsubscribe", "p*"}, nullptr}, {{"GET", "k"}, "1"},
      {{"SUNSUBSCRIBE", "ch"}, nullptr}, {{"PING"}, "PING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd[0]);
    EXPECT_EQ(s.ok(c.cmd), c.answer);
  }
  auto kv = block_on(redisdb::redis_get(s.st, s.id, "k", true));
  ASSERT_TRUE(kv.ok()) << kv.error();
  EXPECT_EQ(kv->keyType, "string");
  EXPECT_EQ(kv->ttl, -1);
  EXPECT_EQ(kv->value, "1");
}

TEST_F(Hostile, Resp3ViewsShowTheContentsAndAttributesGiveTheReplyAfterThem) {
  const std::string attr = "|1\r\n+popularity\r\n,0.5\r\n";
  RedisPeer peer([&](const std::vector<std::string>& cmd) -> Answer {
    const std::string& n = cmd[0];
    const std::string key = cmd.size() > 1 ? cmd[1] : "";
    if (n == "TYPE") return Answer::reply(attr + "+" + key + "\r\n");
    if (n == "TTL") return Answer::reply(attr + ":7\r\n");
    if (n == "HGETALL") return Answer::reply(attr + "%2\r\n$2\r\nf1\r\n$1\r\na\r\n$2\r\nf2\r\n" + attr + "$1\r\nb\r\n");
    if (n == "ZRANGE")
      return Answer::reply("*3\r\n*2\r\n$1\r\nm\r\n,1.5\r\n*2\r\n$1\r\nn\r\n,inf\r\n" + attr +
                           "*2\r\n$1\r\no\r\n,-2\r\n");
    if (n == "LRANGE") return Answer::reply("*2\r\n" + attr + "$1\r\nx\r\n$1\r\ny\r\n");
    if (n == "GET") return Answer::reply(attr + "$5\r\nvalue\r\n");
    return Answer::reply("+OK\r\n");
  });
  connect(peer);
  const core::Json hash = {{"f1", "a"}, {"f2", "b"}};
  const core::Json zset = core::Json::parse(R"([{"member":"m","score":1.5},{"member":"n","score":null},)"
                                            R"({"member":"o","score":-2}])");
  struct Case {
    const char* key;
    core::Json value;
  } cases[] = {{"hash", hash}, {"zset", zset}, {"list", {"x", "y"}}, {"string", "value"}};
  for (bool text : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.key) + (text ? " as text" : " as a tree"));
      auto kv = block_on(redisdb::redis_get(s.st, s.id, c.key, text));
      ASSERT_TRUE(kv.ok()) << kv.error();
      EXPECT_EQ(kv->keyType, c.key);
      EXPECT_EQ(kv->ttl, 7);
      EXPECT_EQ(core::json_value(std::move(kv->value)), c.value);
    }
  }
  EXPECT_EQ(s.ok({"GET", "k"}), "value");
  auto text = block_on(redisdb::redis_command(s.st, s.id, {"LRANGE", "k", "0", "-1"}, true));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(core::json_value(std::move(*text)), core::Json({"x", "y"}));
}

}  // namespace
