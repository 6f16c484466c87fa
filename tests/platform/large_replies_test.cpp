#include "platform/large_replies.h"

#include <gtest/gtest.h>

namespace pixorra::platform {
namespace {

TEST(LargeReplies, OnlyAnswersAboveTheLimitAreFetched) {
  EXPECT_FALSE(LargeReplies::needs_fetch(std::string(LargeReplies::kInlineLimit, 'a')));
  EXPECT_TRUE(LargeReplies::needs_fetch(std::string(LargeReplies::kInlineLimit + 1, 'a')));
}

TEST(LargeReplies, AKeptAnswerIsTakenOnceUnderARandomPath) {
  LargeReplies replies;
  std::string large(LargeReplies::kInlineLimit + 1, 'b');
  auto path = replies.keep(std::string(large)).value();
  EXPECT_TRUE(path.starts_with("/.reply/")) << path;
  EXPECT_EQ(path.size(), std::string("/.reply/").size() + 32);  // 128 random bits

  EXPECT_EQ(replies.take(path), large);
  EXPECT_EQ(replies.take(path), std::nullopt);  // once only
  EXPECT_EQ(replies.take("/.reply/" + std::string(32, '0')), std::nullopt);
  EXPECT_EQ(replies.take("/index.html"), std::nullopt);

  auto first = replies.keep("first").value();
  auto second = replies.keep("second").value();
  EXPECT_NE(first, second);
  EXPECT_EQ(replies.take(second), "second");
  EXPECT_EQ(replies.take(first), "first");
}

// An answer the page never fetches (it was reloaded) is dropped once it is
// older than kKeepFor, when the next answer is kept.
TEST(LargeReplies, AnAnswerNeverFetchedIsDroppedAfterItsTime) {
  const auto start = std::chrono::steady_clock::now();
  auto now = start;
  LargeReplies replies([&] { return now; });
  auto never_fetched = replies.keep("never fetched").value();
  auto fetched_late = replies.keep("fetched late").value();

  now = start + LargeReplies::kKeepFor;
  auto at_the_limit = replies.keep("at the limit").value();
  EXPECT_EQ(replies.take(fetched_late), "fetched late") << "kept for the whole time";

  now += std::chrono::milliseconds(1);
  auto after_it = replies.keep("after it").value();
  EXPECT_EQ(replies.take(never_fetched), std::nullopt) << "kept past its time";
  EXPECT_EQ(replies.take(at_the_limit), "at the limit");
  EXPECT_EQ(replies.take(after_it), "after it");
}

}  // namespace
}  // namespace pixorra::platform
