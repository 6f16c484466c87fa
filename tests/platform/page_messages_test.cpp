#include "platform/page_messages.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/bridge_script.h"

namespace pixorra::platform {
namespace {

using commands::Reply;

class MessageReplyTest : public ::testing::Test {
 protected:
  MessageReply reply_{[this](Reply answer) { by_script_.push_back(std::move(answer)); }};
  std::vector<Reply> by_script_;
};

TEST_F(MessageReplyTest, AnAnswerBeforeTheHandlerReturnsGoesInTheReply) {
  reply_.respond()(Reply::success(R"({"zeta":1,"alpha":2})"));
  auto now = reply_.close();
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->ok);
  EXPECT_EQ(now->json, R"({"zeta":1,"alpha":2})");
  EXPECT_TRUE(by_script_.empty());
}

TEST_F(MessageReplyTest, AnAnswerFromAWorkerInTimeGoesInTheReply) {
  std::thread worker([respond = reply_.respond()] { respond(Reply::rejection("Command x not found")); });
  worker.join();
  auto now = reply_.close();
  ASSERT_TRUE(now);
  EXPECT_FALSE(now->ok);
  EXPECT_TRUE(by_script_.empty());
}

TEST_F(MessageReplyTest, ALaterAnswerGoesByScript) {
  auto respond = reply_.respond();
  EXPECT_FALSE(reply_.close());
  std::thread worker([&] { respond(Reply::success("[1,2,3,4]")); });
  worker.join();
  ASSERT_EQ(by_script_.size(), 1u);
  EXPECT_EQ(by_script_[0].json, "[1,2,3,4]");
}

TEST_F(MessageReplyTest, ALargeAnswerGoesByScriptEvenInTime) {
  std::string large = "\"" + std::string(LargeReplies::kInlineLimit, 'a') + "\"";
  reply_.respond()(Reply::success(large));
  EXPECT_FALSE(reply_.close());
  ASSERT_EQ(by_script_.size(), 1u);
  EXPECT_EQ(by_script_[0].json, large);
}

// The scripts a respond_by_script posts, as the window's main loop runs them.
class ByScript : public ::testing::Test {
 protected:
  ByScript() {
    channel_->set_runner([this](const std::string& script) { scripts_.push_back(script); });
  }
  ~ByScript() override { channel_->set_runner(nullptr); }

  std::vector<std::string> run_main_loop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return std::exchange(scripts_, {});
  }

  std::shared_ptr<PageChannel> channel_ = std::make_shared<PageChannel>();
  std::shared_ptr<LargeReplies> replies_ = std::make_shared<LargeReplies>();
  std::vector<std::string> scripts_;
  CallAddress from_{"0123456789abcdef0123456789abcdef", 7};
};

TEST_F(ByScript, AnAnswerSettlesItsCallAndALargeOneIsKeptForTheFetch) {
  auto respond = respond_by_script(from_, channel_, replies_);
  respond(Reply::success(R"({"zeta":1})"));
  EXPECT_EQ(run_main_loop(), std::vector<std::string>{answer_delivery_script(from_, Reply::success(R"({"zeta":1})"))});

  std::string large = "\"" + std::string(LargeReplies::kInlineLimit, 'b') + "\"";
  respond_by_script(from_, channel_, replies_)(Reply::failure(AppError::other(large)));
  auto scripts = run_main_loop();
  ASSERT_EQ(scripts.size(), 1u);
  auto at = scripts[0].find("\"/.reply/");
  ASSERT_NE(at, std::string::npos) << scripts[0];
  std::string path = scripts[0].substr(at + 1, scripts[0].find('"', at + 1) - at - 1);
  EXPECT_EQ(scripts[0], fetched_answer_delivery_script(from_, false, path));
  EXPECT_EQ(replies_->take(path), Reply::failure(AppError::other(large)).json);
}

}  // namespace
}  // namespace pixorra::platform
