#include "platform/reload_limit.h"

#include <gtest/gtest.h>

namespace pixorra::platform {
namespace {

using namespace std::chrono_literals;

TEST(ReloadLimit, ThreeReloadsAMinuteThenNoneUntilTheMinuteIsOver) {
  ReloadLimit limit;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(limit.allow(start));
  EXPECT_TRUE(limit.allow(start + 1s));
  EXPECT_TRUE(limit.allow(start + 2s));
  EXPECT_FALSE(limit.allow(start + 3s));
  EXPECT_FALSE(limit.allow(start + 60s));
  // A minute after the first end, counting starts again.
  EXPECT_TRUE(limit.allow(start + 61s));
  EXPECT_TRUE(limit.allow(start + 62s));
  EXPECT_TRUE(limit.allow(start + 63s));
  EXPECT_FALSE(limit.allow(start + 64s));
}

}  // namespace
}  // namespace pixorra::platform
