// The redis_* commands through the headless runner against the real cluster.
#include <gtest/gtest.h>

#include "redis_env.h"
#include "redis_runner.h"

namespace {

using redis_test::Runner;
using testing_support::OJson;

TEST(RedisRunner, ClusterEndToEnd) {
  REDIS_REQUIRE("QUORIN_TEST_REDIS_CLUSTER_PORTS");
  Runner r;
  auto ports = redis_test::cluster_ports();
  // The password is read without a check, so its variable must be set whenever the one with the
  // ports is.
  const std::string pw = *redis_test::env("QUORIN_TEST_REDIS_CLUSTER_PASSWORD");
  // The extra nodes come in two forms, host with port and a URL without a port, and both must be
  // accepted.
  EXPECT_TRUE(r.ok("redis_connect", {{"sessionId", "c"},
                                     {"host", "127.0.0.1"},
                                     {"port", ports[0]},
                                     {"password", pw},
                                     {"cluster", true},
                                     {"nodes", {"127.0.0.1:" + std::to_string(ports[1]), "redis://127.0.0.1"}}})
                  .is_null());
  // Thirty names spread over the hash slots, so listing them has to gather keys from several
  // nodes.
  for (int i = 0; i < 30; ++i)
    r.ok("redis_set", {{"sessionId", "c"}, {"key", "e2e:" + std::to_string(i)}, {"value", std::to_string(i)}});
  auto keys = r.ok("redis_keys", {{"sessionId", "c"}, {"pattern", "e2e:*"}});
  EXPECT_EQ(keys.size(), 30u);
  EXPECT_EQ(r.ok("redis_get", {{"sessionId", "c"}, {"key", "e2e:7"}})["value"], "7");
  // These two names hash to different slots, so one multi-key command could not serve both.
  EXPECT_EQ(r.ok("redis_types", {{"sessionId", "c"}, {"keys", {"e2e:1", "e2e:2"}}}),
            OJson({{"e2e:1", "string"}, {"e2e:2", "string"}}));
  // Removes only the test's own keys, so the next run counts 30 again.
  for (int i = 0; i < 30; ++i) r.ok("redis_del", {{"sessionId", "c"}, {"key", "e2e:" + std::to_string(i)}});
  EXPECT_TRUE(r.ok("redis_keys", {{"sessionId", "c"}, {"pattern", "e2e:*"}}).empty());
  EXPECT_EQ(r.rc.finish(), 0);
}

}  // namespace
