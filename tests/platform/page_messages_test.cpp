#include "platform/page_messages.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/bridge_script.h"
#include "platform/glib_handles.h"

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

  // Runs the main loop, which must settle the call with one script that has the
  // page fetch its answer (`ok` or not): the answer kept for that fetch.
  std::optional<std::string> fetched_answer(bool ok) {
    auto scripts = run_main_loop();
    const auto at = scripts.size() == 1 ? scripts[0].find("\"/.reply/") : std::string::npos;
    if (at == std::string::npos) {
      ADD_FAILURE() << "no one script that fetches the answer: " << ::testing::PrintToString(scripts);
      return std::nullopt;
    }
    std::string path = scripts[0].substr(at + 1, scripts[0].find('"', at + 1) - at - 1);
    EXPECT_EQ(scripts[0], fetched_answer_delivery_script(from_, ok, path));
    return replies_->take(path);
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
  EXPECT_EQ(fetched_answer(false), Reply::failure(AppError::other(large)).json);
}

// The page's messages as the window's handler takes them: each is read, routed
// and replied to before the handler returns, in the message's own context.
class PageMessagesTest : public ByScript {
 protected:
  PageMessagesTest()
      : messages_(channel_, replies_, [this](IpcRequest request, Respond respond) {
          routed_.push_back(std::move(request));
          route_(std::move(respond));
        }) {}
  ~PageMessagesTest() override { g_object_unref(context_); }

  // The page posts `message`: the value its reply returned, "null" for null.
  std::string post(JSCValue* message) {
    GObjectPtr<JSCValue> owned(message);
    auto reply = messages_.reply_value(message);
    EXPECT_EQ(jsc_value_get_context(reply.get()), context_) << "the reply is made in the message's context";
    if (jsc_value_is_null(reply.get())) return "null";
    EXPECT_TRUE(jsc_value_is_string(reply.get()));
    GCharPtr text(jsc_value_to_string(reply.get()));
    return text.get();
  }
  std::string post(const std::string& text) { return post(jsc_value_new_string(context_, text.c_str())); }

  JSCContext* context_ = jsc_context_new();
  // What the route does with each call's way back.
  std::function<void(Respond)> route_ = [](Respond) {};
  std::vector<IpcRequest> routed_;
  PageMessages messages_;
  const std::string call_ = R"({"page":"0123456789abcdef0123456789abcdef","id":7,"cmd":"echo","args":{"text":"hi"}})";
};

TEST_F(PageMessagesTest, ACallIsRoutedWithItsCallerAndAnsweredInItsReply) {
  route_ = [](Respond respond) { respond(Reply::success(R"({"zeta":1,"alpha":2})")); };
  EXPECT_EQ(post(call_), answer_in_reply(Reply::success(R"({"zeta":1,"alpha":2})")));
  ASSERT_EQ(routed_.size(), 1u);
  EXPECT_EQ(routed_[0].from.page, from_.page);
  EXPECT_EQ(routed_[0].from.id, from_.id);
  EXPECT_EQ(routed_[0].cmd, "echo");
  EXPECT_EQ(routed_[0].args, json::Json::parse(R"({"text":"hi"})"));
  EXPECT_EQ(run_main_loop(), std::vector<std::string>{}) << "an answer in the reply is not sent again";
}

TEST_F(PageMessagesTest, ALaterAnswerSettlesTheCallByScript) {
  Respond kept;
  route_ = [&](Respond respond) { kept = std::move(respond); };
  EXPECT_EQ(post(call_), "null");
  EXPECT_EQ(run_main_loop(), std::vector<std::string>{});
  std::thread worker([&] { kept(Reply::rejection("the command failed")); });
  worker.join();
  EXPECT_EQ(run_main_loop(),
            std::vector<std::string>{answer_delivery_script(from_, Reply::rejection("the command failed"))});
}

TEST_F(PageMessagesTest, ALargeAnswerInTimeIsFetchedByThePage) {
  const std::string large = "\"" + std::string(LargeReplies::kInlineLimit, 'c') + "\"";
  route_ = [&](Respond respond) { respond(Reply::success(large)); };
  EXPECT_EQ(post(call_), "null");
  EXPECT_EQ(fetched_answer(true), large);
}

// A message that names its caller but cannot be read is refused in its reply;
// one that names none has no one to answer. Neither reaches the route.
TEST_F(PageMessagesTest, UnreadableMessagesAreRefusedOrDropped) {
  route_ = [](Respond respond) { respond(Reply::success("1")); };
  struct Case {
    std::string name;
    JSCValue* message;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"a caller without a command", jsc_value_new_string(context_, R"({"page":"p","id":3,"args":{}})"),
       answer_in_reply(Reply::rejection("malformed IPC message: no command name"))},
      {"a command name that is no string", jsc_value_new_string(context_, R"({"page":"p","id":3,"cmd":[]})"),
       answer_in_reply(Reply::rejection("malformed IPC message: no command name"))},
      {"no caller", jsc_value_new_string(context_, R"({"cmd":"echo"})"), "null"},
      {"not JSON", jsc_value_new_string(context_, R"({"page":"p","id":3,"cmd":"echo")"), "null"},
      {"not text", jsc_value_new_number(context_, 5), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(post(c.message), c.reply) << c.name;
    EXPECT_EQ(run_main_loop(), std::vector<std::string>{}) << c.name;
  }
  EXPECT_TRUE(routed_.empty());
}

}  // namespace
}  // namespace pixorra::platform
