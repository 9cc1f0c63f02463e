// Checks that a record's hand-written reader takes the keys of its field list
// (core/record.h), and needs exactly the required ones: unknown keys are
// skipped, so a key the reader lost would pass every other test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/record.h"

namespace testing_support {

// `full` is the record written with every key given; `read` its reader.
template <class R, class Read>
void expect_reader_takes_listed_keys(const core::Json& full, Read read) {
  auto whole = read(full);
  ASSERT_TRUE(whole) << full.dump() << ": " << whole.error();
  for (const auto& [key, need] : core::key_needs<R>()) {
    ASSERT_TRUE(full.contains(key)) << key;
    core::Json wrong = full;
    wrong[key] = core::Json{{"not", "this"}};
    EXPECT_FALSE(read(wrong)) << "the reader does not look at `" << key << "`";
    core::Json without = full;
    without.erase(key);
    auto r = read(without);
    if (need == core::Need::required)
      EXPECT_FALSE(r) << "`" << key << "` left out";
    else
      EXPECT_TRUE(r) << "`" << key << "` left out: " << r.error();
  }
}

}  // namespace testing_support
