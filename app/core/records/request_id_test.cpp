/*
 * Takes a hundred ids in a row and checks their three parts and that no id repeats.
 */
#include "app/core/records/request_id.h"

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace lumitrove::app {
namespace {

TEST(NewRequestId, TimeCounterAndRandomPart) {
  std::set<std::string> seen;
  // No counter seen yet. The counter is shared by the process, so its first value here is not
  // assumed.
  int64_t last_counter = -1;
  for (int i = 0; i < 100; ++i) {
    const std::string id = NewRequestId();
    int64_t micros = 0;
    int64_t counter = 0;
    int64_t random = 0;
    ASSERT_TRUE(RE2::FullMatch(id, R"((\d+)-(\d+)-(\d+))", &micros, &counter, &random)) << id;
    // A time in seconds or milliseconds would fall far below this bound.
    EXPECT_GT(micros, 1'600'000'000'000'000);
    if (last_counter >= 0) {
      EXPECT_EQ(counter, last_counter + 1);
    }
    last_counter = counter;
    EXPECT_LT(random, int64_t{1} << 30);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace lumitrove::app
