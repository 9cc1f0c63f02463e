// The headless runner with its own HOME, for the Redis runner tests: calls that
// must succeed give their result, calls that must fail give their error text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/runner_client.h"

namespace redis_test {

struct Runner {
  testing_support::TempDir home;
  testing_support::RunnerClient rc{home.path()};
  testing_support::OJson ok(const std::string& cmd, const testing_support::OJson& args) {
    auto a = rc.call(cmd, args);
    EXPECT_TRUE(a.ok) << cmd << " " << args.dump() << ": " << a.error;
    return a.result;
  }
  std::string fails(const std::string& cmd, const testing_support::OJson& args) {
    auto a = rc.call(cmd, args);
    EXPECT_FALSE(a.ok) << cmd << " " << args.dump();
    return a.error;
  }
};

}  // namespace redis_test
