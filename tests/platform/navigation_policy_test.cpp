#include "platform/navigation_policy.h"

#include <gtest/gtest.h>

namespace pixorra::platform {
namespace {

TEST(NavigationPolicy, OnlyOurOwnPagesLoadAndNewWindowsGoOutside) {
  struct Case {
    const char* target;
    bool new_window;
    Navigation expected;
  };
  const Case cases[] = {
      {"pixorra://localhost/index.html", false, Navigation::Load},
      {"pixorra://localhost", false, Navigation::Load},
      {"about:blank", false, Navigation::Load},
      {"https://x.com/home", false, Navigation::Refuse},
      {"pixorra://localhost.evil/", false, Navigation::Refuse},
      {"pixorra://other/index.html", false, Navigation::Refuse},
      {"asset://localhost/%2Fhome%2Fu%2Fa.png", false, Navigation::Refuse},
      {"about:blank#x", false, Navigation::Refuse},
      {"", false, Navigation::Refuse},
      // The opener decides what it accepts: every new window goes there.
      {"https://docs.x.ai/", true, Navigation::OpenOutside},
      {"pixorra://localhost/index.html", true, Navigation::OpenOutside},
      {"", true, Navigation::OpenOutside},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_navigation(c.target, c.new_window), c.expected) << c.target << " new window: " << c.new_window;
  }
}

}  // namespace
}  // namespace pixorra::platform
