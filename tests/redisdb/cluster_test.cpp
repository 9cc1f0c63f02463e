// A real three-master cluster: connecting with a node list and credentials,
// routing by slot, MOVED and ASK while a slot migrates, CROSSSLOT passed on,
// per-master key listing, types by key.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "redis_env.h"
#include "redisdb/cluster.h"
#include "support/process.h"

namespace {

using redis_test::block_on;
using redis_test::cluster_ports;
using redis_test::env;
using redis_test::Session;

std::string password() { return *env("QUORIN_TEST_REDIS_CLUSTER_PASSWORD"); }

class RedisCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env("QUORIN_TEST_REDIS_CLUSTER_PORTS"))
      GTEST_SKIP() << "QUORIN_TEST_REDIS_CLUSTER_PORTS is unset: start the servers with tests/servers/redis.sh";
    ports_ = cluster_ports();
    ASSERT_EQ(ports_.size(), 3u);
    for (auto p : ports_) {
      nodes_.emplace_back(std::make_unique<Session>());
      ASSERT_TRUE(nodes_.back()->connect(p, {}, password()).ok());
      nodes_.back()->ok({"FLUSHALL"});
    }
    ASSERT_TRUE(connect(c_).ok());
  }

  core::Result<void> connect(Session& s, std::optional<std::string> pass = {}) {
    std::vector<std::string> others;
    for (std::size_t i = 1; i < ports_.size(); ++i) others.push_back("127.0.0.1:" + std::to_string(ports_[i]));
    return s.connect_cluster(ports_[0], others, pass ? pass : password());
  }

  // The node (index into ports_) that serves `key` now.
  std::size_t owner(const std::string& key) {
    auto slots = nodes_[0]->ok({"CLUSTER", "SLOTS"});
    int slot = redisdb::key_slot(key);
    for (auto& range : slots)
      if (range[0].get<int>() <= slot && slot <= range[1].get<int>())
        for (std::size_t i = 0; i < ports_.size(); ++i)
          if (range[2][1].get<int>() == ports_[i]) return i;
    ADD_FAILURE() << "no owner for " << key;
    return 0;
  }

  std::vector<std::uint16_t> ports_;
  std::vector<std::unique_ptr<Session>> nodes_;  // plain sessions, one per node
  Session c_;                                    // the cluster session
  std::function<void()> between_;
};

TEST_F(RedisCluster, ConnectOptionsAndFailures) {
  // Only the main address, db ignored, duplicates and prefixes in the list.
  Session s;
  EXPECT_TRUE(s.connect_cluster(ports_[1], {}, password()).ok());
  EXPECT_TRUE(
      s.connect_cluster(ports_[0], {" redis://127.0.0.1:" + std::to_string(ports_[0]) + " ", "   "}, password(), {}, 99)
          .ok());
  EXPECT_EQ(s.ok({"SET", "x", "1"}), "OK");

  // A seed that does not answer is skipped for the next one.
  const auto closed = [] { return static_cast<std::uint16_t>(testing_support::free_port()); };
  const std::uint16_t silent = closed(), silent_node = closed();
  Session skip;
  ASSERT_TRUE(skip.connect_cluster(silent, {"127.0.0.1:" + std::to_string(ports_[2])}, password()).ok());
  EXPECT_EQ(skip.ok({"GET", "x"}), "1");

  struct Row {
    const char* name;
    std::uint16_t port;
    std::vector<std::string> nodes;
    std::optional<std::string> pass;
    std::string error;  // prefix
  };
  const std::vector<Row> table = {
      {"wrong password", ports_[0], {}, std::string("wrong-" + password()), "Bağlantı hatası: WRONGPASS"},
      {"no password", ports_[0], {}, std::string(), "Bağlantı hatası: NOAUTH"},
      {"not a cluster",
       redis_test::env_port("QUORIN_TEST_REDIS_PORT"),
       {},
       std::string(),
       "Bağlantı hatası: ERR This instance has cluster support disabled"},
      {"no node answers",
       silent,
       {"127.0.0.1:" + std::to_string(silent_node)},
       password(),
       "Bağlantı hatası: 127.0.0.1:" + std::to_string(silent_node) + ": Connection refused"},
      {"a node address that does not parse",
       ports_[0],
       {"10.0.0.5:abc"},
       password(),
       "Cluster kurulamadı: invalid node address redis://10.0.0.5:abc"},
      {"credentials in a node address",
       ports_[0],
       {"u:hidden-secret@10.0.0.5:1"},
       password(),
       "Cluster kurulamadı: a node address must not carry credentials"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    Session bad;
    auto r = bad.connect_cluster(row.port, row.nodes, row.pass);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(row.error, 0), 0u) << r.error();
    EXPECT_EQ(r.error().find("hidden-secret"), std::string::npos);
    EXPECT_EQ(r.error().find(password()), std::string::npos);
  }
}

// The nodes call themselves 127.0.0.1: the address of a seed given as localhost.
TEST_F(RedisCluster, ASeedGivenByNameReachesEveryMaster) {
  Session s;
  auto r = block_on(redisdb::redis_connect(s.st, s.id, "localhost", ports_[0], std::nullopt, password(), std::nullopt,
                                           true, std::vector<std::string>{}));
  ASSERT_TRUE(r.ok()) << r.error();
  std::set<std::size_t> owners;
  for (int i = 0; i < 30; ++i) {
    const std::string k = "byname:" + std::to_string(i);
    EXPECT_EQ(s.ok({"SET", k, "1"}), "OK");
    owners.insert(owner(k));
  }
  EXPECT_EQ(owners.size(), 3u);
}

TEST_F(RedisCluster, CommandsAreRoutedBySlotAcrossAllMasters) {
  std::set<std::size_t> owners;
  for (int i = 0; i < 60; ++i) {
    const std::string k = "route:" + std::to_string(i);
    ASSERT_TRUE(block_on(redisdb::redis_set(c_.st, c_.id, k, "v" + std::to_string(i), std::nullopt)).ok());
    owners.insert(owner(k));
    // The key lives on its owner; the others send callers there.
    for (std::size_t n = 0; n < ports_.size(); ++n) {
      auto r = nodes_[n]->cmd({"EXISTS", k});
      if (n == owner(k))
        EXPECT_EQ(*r, 1) << k;
      else
        EXPECT_EQ(r.error().rfind("MOVED ", 0), 0u) << k;
    }
  }
  EXPECT_EQ(owners.size(), 3u);
  for (int i = 0; i < 60; ++i) {
    auto v = block_on(redisdb::redis_get(c_.st, c_.id, "route:" + std::to_string(i)));
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(core::Json(*v).dump(), R"({"keyType":"string","ttl":-1,"value":"v)" + std::to_string(i) + R"("})");
  }
  // Keys of several slots in one command: the server's refusal is passed on.
  EXPECT_EQ(c_.cmd({"MSET", "route:a", "1", "route:b", "2"}).error(),
            "CROSSSLOT Keys in request don't hash to the same slot");
  EXPECT_EQ(c_.ok({"MSET", "{route}a", "1", "{route}b", "2"}), "OK");
  EXPECT_EQ(c_.ok({"MGET", "{route}a", "{route}b"}), core::Json::array({"1", "2"}));
  // Keys found by asking the server (a command our table does not know), scripts, keyless commands.
  EXPECT_EQ(c_.ok({"EVAL", "return redis.call('GET', KEYS[1])", "1", "route:7"}), "v7");
  EXPECT_EQ(c_.ok({"GETEX", "route:8"}), "v8");
  EXPECT_EQ(c_.ok({"PING"}), "PONG");
}

TEST_F(RedisCluster, MovedAndAskWhileASlotMigrates) {
  const std::string key = "{mig}a";
  c_.ok({"SET", key, "before"});
  const std::size_t from = owner(key), to = (from + 1) % 3;
  const std::string slot = std::to_string(redisdb::key_slot(key));
  const std::string from_id = nodes_[from]->ok({"CLUSTER", "MYID"}), to_id = nodes_[to]->ok({"CLUSTER", "MYID"});
  auto move_slot = [&](std::size_t a, std::size_t b, const std::string& a_id, const std::string& b_id, bool between) {
    nodes_[b]->ok({"CLUSTER", "SETSLOT", slot, "IMPORTING", a_id});
    nodes_[a]->ok({"CLUSTER", "SETSLOT", slot, "MIGRATING", b_id});
    if (between) between_();
    for (auto& k : nodes_[a]->ok({"CLUSTER", "GETKEYSINSLOT", slot, "100"}))
      nodes_[a]->ok({"MIGRATE", "127.0.0.1", std::to_string(ports_[b]), "", "0", "5000", "AUTH", password(), "KEYS",
                     k.get<std::string>()});
    for (auto& n : nodes_) n->ok({"CLUSTER", "SETSLOT", slot, "NODE", b_id});
  };
  between_ = [&] {
    // Migrating: a key still on the source is served there; a missing one is
    // asked of the target (ASK), and a new one is written there.
    EXPECT_EQ(c_.ok({"GET", key}), "before");
    EXPECT_TRUE(c_.ok({"GET", "{mig}missing"}).is_null());
    EXPECT_EQ(c_.ok({"SET", "{mig}new", "written during"}), "OK");
    EXPECT_EQ(nodes_[to]->ok({"ASKING"}), "OK");
    EXPECT_EQ(nodes_[to]->ok({"GET", "{mig}new"}), "written during");
  };
  move_slot(from, to, from_id, to_id, true);
  // The session still thinks the old node serves the slot: MOVED takes it over.
  auto after = block_on(redisdb::redis_get(c_.st, c_.id, key));
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->value, "before");
  EXPECT_EQ(c_.ok({"GET", "{mig}new"}), "written during");
  EXPECT_EQ(owner(key), to);
  // Back where it was, for the other tests.
  move_slot(to, from, to_id, from_id, false);
  EXPECT_EQ(c_.ok({"GET", key}), "before");
  EXPECT_EQ(owner(key), from);
}

TEST_F(RedisCluster, KeyListingWalksEveryMasterOnce) {
  std::set<std::string> want;
  std::set<std::size_t> owners;
  for (int i = 0; i < 600; ++i) {
    std::string k = "list:" + std::to_string(i);
    c_.ok({"SET", k, "1"});
    want.insert(k);
  }
  for (int i = 0; i < 600; i += 37) owners.insert(owner("list:" + std::to_string(i)));
  EXPECT_EQ(owners.size(), 3u);
  c_.ok({"SET", "other", "1"});
  auto got = block_on(redisdb::redis_keys(c_.st, c_.id, "list:*"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, std::vector<std::string>(want.begin(), want.end()));
  auto all = block_on(redisdb::redis_keys(c_.st, c_.id, " "));
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 601u);
}

TEST_F(RedisCluster, KeyListingCapCountsAcrossMasters) {
  std::vector<std::string> sets;
  sets.reserve(5000);
  for (int i = 0; i < 5000; ++i) sets.push_back("cap:" + std::to_string(i));
  block_on([](redisdb::Conn conn, std::vector<std::string> keys) -> asio::awaitable<void> {
    for (std::size_t at = 0; at < keys.size(); at += 500) {
      std::vector<redisdb::Command> batch;
      for (std::size_t i = at; i < std::min(keys.size(), at + 500); ++i) batch.push_back({"SET", keys[i], "1"});
      for (auto& cmd : batch) {
        auto r = co_await redisdb::run(conn, std::move(cmd));
        if (!r) throw std::runtime_error(r.error());
      }
    }
  }(c_.conn(), sets));
  auto got = block_on(redisdb::redis_keys(c_.st, c_.id, "cap:*"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_GE(got->size(), 3000u);
  EXPECT_LT(got->size(), 5000u);
  // The first master was walked to its end before the cap was reached, so the
  // listing holds keys of more than one master.
  std::set<std::size_t> owners;
  for (const auto& k : *got) owners.insert(owner(k));
  EXPECT_GE(owners.size(), 2u);
}

TEST_F(RedisCluster, TypesOneKeyAtATimeLeavingOutRefusals) {
  // A user allowed only some keys, on every node.
  for (auto& n : nodes_) n->ok({"ACL", "SETUSER", "limited", "reset", "on", ">limited-pw", "~ok:*", "+@all"});
  c_.ok({"SET", "ok:s", "v"});
  c_.ok({"RPUSH", "ok:l", "v"});
  c_.ok({"SET", "secret:s", "v"});
  Session limited;
  std::vector<std::string> others;
  ASSERT_TRUE(limited.connect_cluster(ports_[0], others, std::string("limited-pw"), std::string("limited")).ok());
  auto r = block_on(redisdb::redis_types(limited.st, limited.id, {"ok:s", "secret:s", "ok:l", "ok:none"}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)["ok:s"], "string");
  EXPECT_EQ((*r)["ok:l"], "list");
  EXPECT_EQ((*r)["ok:none"], "none");
  EXPECT_FALSE(r->contains("secret:s"));
  for (auto& n : nodes_) n->ok({"ACL", "DELUSER", "limited"});
}

}  // namespace
