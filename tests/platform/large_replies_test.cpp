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
  auto path = replies.keep(large).value();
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

}  // namespace
}  // namespace pixorra::platform
