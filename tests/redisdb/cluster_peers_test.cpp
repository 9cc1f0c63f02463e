// Cluster peers played on loopback: topology and redirections that name a host
// the user never gave are refused before anything is sent there (127.0.0.2 is
// loopback too, and a listener there records whether the password arrived);
// hosts given, and other forms of a given host, are followed. Also a
// CLUSTER SLOTS answer of more ranges than there are slots.
#include <gtest/gtest.h>

#include "core/json_text.h"
#include "redis_env.h"
#include "redisdb/cluster.h"
#include "script_peer.h"

namespace {

using redis_test::block_on;
using redis_test::ScriptPeer;
using redis_test::Session;

constexpr const char* kSecret = "peer-secret";

struct Range {
  int from, to;
  std::string host;
  int port;
};

std::string slots_reply(const std::vector<Range>& ranges) {
  std::string out = "*" + std::to_string(ranges.size()) + "\r\n";
  for (const auto& r : ranges)
    out += "*3\r\n:" + std::to_string(r.from) + "\r\n:" + std::to_string(r.to) + "\r\n*2\r\n$" +
           std::to_string(r.host.size()) + "\r\n" + r.host + "\r\n:" + std::to_string(r.port) + "\r\n";
  return out;
}

// A node answering CLUSTER SLOTS and GET as told, OK to anything else.
ScriptPeer::Script node_script(std::function<std::string()> slots, std::function<std::string()> get) {
  return [slots, get](const std::vector<std::string>& cmd) -> std::string {
    if (cmd.size() == 2 && cmd[0] == "CLUSTER" && cmd[1] == "SLOTS") return slots();
    if (!cmd.empty() && cmd[0] == "GET") return get();
    return "+OK\r\n";
  };
}

// Whether an AUTH with the password came, among the commands after the first `from`.
bool sent_auth(ScriptPeer& p, std::size_t from = 0) {
  const auto got = p.received();
  for (std::size_t i = from; i < got.size(); ++i)
    if (got[i].size() == 2 && got[i][0] == "AUTH" && got[i][1] == kSecret) return true;
  return false;
}

core::Result<void> connect(Session& s, const std::string& host, std::uint16_t port, std::vector<std::string> nodes) {
  return block_on(redisdb::redis_connect(s.st, s.id, host, port, std::nullopt, std::string(kSecret), std::nullopt, true,
                                         std::move(nodes)));
}

TEST(RedisClusterPeers, OnlyGivenHostsGetTheCredentials) {
  struct Row {
    const char* name;
    std::string answer;   // the seed's to GET
    bool other_topology;  // the seed's CLUSTER SLOTS names the other host
    bool other_listed;    // the user listed the other host among the nodes
    std::string error;    // a part of the connect's or the GET's error; empty: the GET answers "far"
  };
  ScriptPeer other(node_script([] { return std::string("*0\r\n"); }, [] { return std::string("$3\r\nfar\r\n"); }),
                   "127.0.0.2");
  const std::string far = "127.0.0.2:" + std::to_string(other.port());
  const std::vector<Row> rows = {
      {"topology naming another host", "$-1\r\n", true, false, "CLUSTER SLOTS names " + far + ", a host not given"},
      {"MOVED to another host", "-MOVED 866 " + far + "\r\n", false, false,
       "MOVED redirected to " + far + ", a host not given"},
      {"ASK to another host", "-ASK 866 " + far + "\r\n", false, false,
       "ASK redirected to " + far + ", a host not given"},
      {"MOVED to a listed host", "-MOVED 866 " + far + "\r\n", false, true, ""},
      {"ASK to a listed host", "-ASK 866 " + far + "\r\n", false, true, ""},
      {"topology naming a listed host", "$-1\r\n", true, true, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint16_t seed_port = 0;
    ScriptPeer seed(node_script(
        [&] {
          return row.other_topology ? slots_reply({{0, 16383, "127.0.0.2", other.port()}})
                                    : slots_reply({{0, 16383, "127.0.0.1", seed_port}});
        },
        [&] { return row.answer; }));
    seed_port = seed.port();
    const std::size_t before = other.received().size();
    Session s;
    std::vector<std::string> nodes;
    if (row.other_listed) nodes.push_back(far);
    auto c = connect(s, "127.0.0.1", seed.port(), nodes);
    core::Result<core::Json> got = core::fail("not connected");
    if (c.ok()) got = s.cmd({"GET", "k"});
    const std::string error = !c.ok() ? c.error() : got.ok() ? "" : got.error();
    if (row.error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(got.ok() ? *got : core::Json(), "far");
      EXPECT_TRUE(sent_auth(other, before));
    } else {
      EXPECT_NE(error.find(row.error), std::string::npos) << error;
      EXPECT_EQ(error.find(kSecret), std::string::npos);
      EXPECT_EQ(other.received().size(), before) << "something reached the host never given";
    }
    EXPECT_TRUE(sent_auth(seed));
  }
}

// The seed given by name: its addresses, and an empty host, are the seed's host.
TEST(RedisClusterPeers, AnotherFormOfTheSeedsHostIsFollowed) {
  ScriptPeer second(node_script([] { return std::string("*0\r\n"); }, [] { return std::string("$4\r\nnear\r\n"); }));
  std::uint16_t seed_port = 0;
  ScriptPeer seed(node_script(
      [&] {
        return slots_reply({{0, 8191, "", seed_port}, {8192, 16383, "127.0.0.1", second.port()}});
      },
      [] { return std::string("$4\r\nseed\r\n"); }));
  seed_port = seed.port();
  std::string high, low;
  for (int i = 0; high.empty() || low.empty(); ++i) {
    const std::string k = "k" + std::to_string(i);
    (redisdb::key_slot(k) >= 8192 ? high : low) = k;
  }
  Session s;
  auto c = connect(s, "localhost", seed.port(), {});
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(s.ok({"GET", low}), "seed");
  EXPECT_EQ(s.ok({"GET", high}), "near");
  EXPECT_TRUE(sent_auth(second));
}

// A view read whose command is redirected: written from the node that answers,
// whether it was moved (read as it comes) or asked (read whole after ASKING).
TEST(RedisClusterPeers, ARedirectedViewIsReadFromTheNodeThatAnswers) {
  const std::string hash = "*6\r\n$2\r\nf1\r\n$1\r\na\r\n$2\r\nf\"\r\n$2\r\n\xff\n\r\n$2\r\nf3\r\n$0\r\n\r\n";
  ScriptPeer far([&](const std::vector<std::string>& cmd) -> std::string {
    if (cmd.size() == 2 && cmd[0] == "CLUSTER") return "*0\r\n";
    if (cmd.empty()) return "+OK\r\n";
    if (cmd[0] == "TYPE") return "+hash\r\n";
    if (cmd[0] == "TTL") return ":-1\r\n";
    return cmd[0] == "HGETALL" ? hash : std::string("+OK\r\n");
  });
  for (const std::string verb : {"MOVED", "ASK"}) {
    SCOPED_TRACE(verb);
    std::uint16_t seed_port = 0;
    ScriptPeer seed([&](const std::vector<std::string>& cmd) -> std::string {
      if (cmd.size() == 2 && cmd[0] == "CLUSTER") return slots_reply({{0, 16383, "127.0.0.1", seed_port}});
      if (cmd.empty()) return "+OK\r\n";
      if (cmd[0] == "TYPE") return "+hash\r\n";
      if (cmd[0] == "TTL") return ":-1\r\n";
      if (cmd[0] == "HGETALL")
        return "-" + verb + " " + std::to_string(redisdb::key_slot(cmd[1])) +
               " 127.0.0.1:" + std::to_string(far.port()) + "\r\n";
      return "+OK\r\n";
    });
    seed_port = seed.port();
    Session s;
    ASSERT_TRUE(connect(s, "127.0.0.1", seed.port(), {}).ok());
    for (bool text : {true, false}) {
      auto r = block_on(redisdb::redis_get(s.st, s.id, "h", text));
      ASSERT_TRUE(r.ok()) << r.error();
      // The page's view keeps the value's bytes.
      const std::string value = text ? "{\"text\":\"\xEF\xBF\xBD\\n\",\"hex\":\"ff0a\"}" : "\"\xEF\xBF\xBD\\n\"";
      EXPECT_EQ(core::dump_json(r->value), R"({"f1":"a","f\"":)" + value + R"(,"f3":""})") << text;
    }
  }
}

TEST(RedisClusterPeers, MoreRangesThanSlotsAreRefused) {
  std::uint16_t seed_port = 0;
  ScriptPeer seed(node_script(
      [&] {
        std::vector<Range> ranges;
        for (std::size_t i = 0; i <= redisdb::kSlots; ++i)
          ranges.push_back({int(i % redisdb::kSlots), int(i % redisdb::kSlots), "127.0.0.1", seed_port});
        return slots_reply(ranges);
      },
      [] { return std::string("$-1\r\n"); }));
  seed_port = seed.port();
  Session s;
  auto c = connect(s, "127.0.0.1", seed.port(), {});
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().find("16385 slot ranges for 16384 slots"), std::string::npos) << c.error();
}

redisdb::Reply slots_value(const std::vector<Range>& ranges) {
  redisdb::Parser p;
  p.feed(slots_reply(ranges));
  redisdb::Reply r;
  EXPECT_EQ(p.next(r), redisdb::Parser::Status::ok);
  return r;
}

TEST(RedisSlotMap, ManyMastersEachKeepTheirSlots) {
  // One master per slot: more than an int16_t could count once doubled, and
  // the answer is read in linear time.
  std::vector<Range> ranges;
  ranges.reserve(redisdb::kSlots);
  for (int s = 0; s < int(redisdb::kSlots); ++s) ranges.push_back({s, s, "h", s + 1});
  auto map = redisdb::parse_slots(slots_value(ranges), "asked");
  ASSERT_TRUE(map.ok()) << map.error();
  ASSERT_EQ(map->masters.size(), redisdb::kSlots);
  for (int s : {0, 1, 12345, 16383}) {
    ASSERT_EQ(map->slots[std::size_t(s)], s);
    EXPECT_EQ(map->masters[std::size_t(s)].text(), "h:" + std::to_string(s + 1));
  }

  // The same master named again and again, and hosts left to the node asked.
  ranges.clear();
  for (int s = 0; s < int(redisdb::kSlots); ++s) ranges.push_back({s, s, s % 2 ? "" : "?", 7000});
  map = redisdb::parse_slots(slots_value(ranges), "asked");
  ASSERT_TRUE(map.ok()) << map.error();
  ASSERT_EQ(map->masters.size(), 1u);
  EXPECT_EQ(map->masters[0].text(), "asked:7000");
  EXPECT_EQ(map->slots[16383], 0);

  // Past the slot count, whatever the masters (40000 of them would wrap an int16_t index).
  for (std::size_t n : {redisdb::kSlots + 1, std::size_t(40000)}) {
    ranges.clear();
    for (std::size_t i = 0; i < n; ++i) ranges.push_back({0, 0, "h", int(1 + i % 65535)});
    auto refused = redisdb::parse_slots(slots_value(ranges), "asked");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("slot ranges"), std::string::npos) << refused.error();
  }
}

}  // namespace
