#include "platform/large_replies.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace pixorra::platform {
namespace {

TEST(LargeReplies, SmallEnvelopesPassLargeOnesAreKeptForOneFetch) {
  LargeReplies replies;
  std::string small = R"({"ok":true,"value":")" + std::string(LargeReplies::kInlineLimit - 22, 'a') + "\"}";
  ASSERT_EQ(small.size(), LargeReplies::kInlineLimit);
  EXPECT_EQ(replies.hand_over(small), small);

  std::string large = R"({"ok":true,"value":")" + std::string(LargeReplies::kInlineLimit, 'b') + "\"}";
  std::string sent = replies.hand_over(large);
  auto parsed = json::parse_keep_duplicates(sent).value();
  ASSERT_EQ(parsed["ok"], true) << sent;
  std::string path = parsed["fetch"].get<std::string>();
  EXPECT_TRUE(path.starts_with("/.reply/")) << path;
  EXPECT_EQ(path.size(), std::string("/.reply/").size() + 32);  // 128 random bits

  EXPECT_EQ(replies.take(path), large);
  EXPECT_EQ(replies.take(path), std::nullopt);  // once only
  EXPECT_EQ(replies.take("/.reply/" + std::string(32, '0')), std::nullopt);
  EXPECT_EQ(replies.take("/index.html"), std::nullopt);

  auto first = json::parse_keep_duplicates(replies.hand_over(large)).value()["fetch"].get<std::string>();
  auto second = json::parse_keep_duplicates(replies.hand_over(large)).value()["fetch"].get<std::string>();
  EXPECT_NE(first, second);
  EXPECT_EQ(replies.take(second), large);
  EXPECT_EQ(replies.take(first), large);
}

}  // namespace
}  // namespace pixorra::platform
