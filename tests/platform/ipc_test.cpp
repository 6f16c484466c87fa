#include "platform/ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include "platform/automation_seams.h"
#include "support/bounded_wait.h"

namespace pixorra::platform {
namespace {

using commands::Reply;

TEST(IpcMessage, ParsesCallerCommandAndArguments) {
  auto request = parse_ipc_message(R"({"page":"p1","id":3,"cmd":"list_vault_items","args":{"favoritesOnly":true}})");
  ASSERT_TRUE(request) << request.error().text;
  EXPECT_EQ(request->from.page, "p1");
  EXPECT_EQ(request->from.id, 3u);
  EXPECT_EQ(request->cmd, "list_vault_items");
  EXPECT_EQ(request->args, json::Json::parse(R"({"favoritesOnly":true})"));
  auto bare = parse_ipc_message(R"({"page":"p1","id":4,"cmd":"get_usage_stats"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::Json::object());
}

TEST(IpcMessage, FaultsAreAnsweredWhenTheCallerIsKnown) {
  // No caller: nobody to answer.
  for (const char* bad :
       {"", "[]", "{\"cmd\":\"x\"", R"({"cmd":"x"})", R"({"page":"p","cmd":"x"})", R"({"page":5,"id":1,"cmd":"x"})",
        R"({"page":"p","id":-1,"cmd":"x"})", R"({"page":"p","id":1.5,"cmd":"x"})"}) {
    auto parsed = parse_ipc_message(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_FALSE(parsed.error().from) << bad;
  }
  // A caller but no command: the caller gets the reason.
  for (const char* bad : {R"({"page":"p","id":7})", R"({"page":"p","id":7,"cmd":5})"}) {
    auto parsed = parse_ipc_message(bad);
    ASSERT_FALSE(parsed) << bad;
    ASSERT_TRUE(parsed.error().from) << bad;
    EXPECT_EQ(parsed.error().from->page, "p");
    EXPECT_EQ(parsed.error().from->id, 7u);
    EXPECT_EQ(parsed.error().text, "malformed IPC message: no command name");
  }
}

// A dispatcher with one real command, and a router over the window's grant.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : dispatcher_(std::make_shared<const commands::AppState>(), [](std::string_view, const json::Json&) {}) {
    dispatcher_.add<std::string>("echo", {"text"},
                                 [this](const commands::CommandContext&, std::string text) -> Result<std::string> {
                                   ++command_runs_;
                                   return text;
                                 });
  }

  Reply call(const IpcRouter& router, std::string cmd, json::Json args, bool own = true) {
    std::promise<Reply> answer;
    router.route(IpcRequest{{"page", 1}, cmd, std::move(args)}, own, [&](Reply r) { answer.set_value(std::move(r)); });
    return testing::get_within(answer.get_future(), "the answer to " + cmd);
  }

  commands::Dispatcher dispatcher_;
  std::atomic<int> command_runs_{0};
};

TEST_F(RouterTest, CommandsRoundTripAndUnknownNamesAreNotFound) {
  IpcRouter router(dispatcher_, AccessTable::window_grant(), "main");
  auto echoed = call(router, "echo", {{"text", "hi"}});
  EXPECT_TRUE(echoed.ok);
  EXPECT_EQ(echoed.json, "\"hi\"");

  auto missing = call(router, "echo", json::Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"invalid args `text` for command `echo`: command echo missing required key text\"");

  auto unknown = call(router, "nope", json::Json::object());
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, "\"Command nope not found\"");
}

TEST_F(RouterTest, PluginCallsPassTheAccessTableFirst) {
  IpcRouter router(dispatcher_, AccessTable::window_grant(), "main");
  int runs = 0;
  auto operation = [&](const json::Json&, Respond respond) {
    ++runs;
    respond(Reply::success("\"done\""));
  };
  router.add_plugin_operation("plugin:dialog|open", operation);
  router.add_plugin_operation("plugin:window|set_title", operation);  // carried, but not granted
  router.add_plugin_operation("plugin:automation|opened_urls", operation, false);

  EXPECT_TRUE(call(router, "plugin:dialog|open", json::Json::object()).ok);
  EXPECT_TRUE(call(router, "plugin:automation|opened_urls", json::Json::object()).ok);
  EXPECT_EQ(runs, 2);
  const std::vector<std::string> refused = {"plugin:window|set_title", "plugin:store|get", "plugin:nope|x"};
  for (const auto& name : refused) {
    auto answer = call(router, name, json::Json::object());
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.json, "\"Command " + name + " not found\"");
  }
  EXPECT_EQ(runs, 2);

  // Another window label gets none of the grants.
  IpcRouter other(dispatcher_, AccessTable::window_grant(), "popup");
  other.add_plugin_operation("plugin:dialog|open", operation);
  EXPECT_FALSE(call(other, "plugin:dialog|open", json::Json::object()).ok);
  EXPECT_EQ(runs, 2);
}

TEST_F(RouterTest, CallsFromAForeignPageRunNothing) {
  IpcRouter router(dispatcher_, AccessTable::window_grant(), "main");
  int runs = 0;
  router.add_plugin_operation("plugin:dialog|open", [&](const json::Json&, Respond respond) {
    ++runs;
    respond(Reply::success("null"));
  });
  for (const char* name : {"echo", "plugin:dialog|open"}) {
    auto answer = call(router, name, {{"text", "x"}}, false);
    EXPECT_FALSE(answer.ok) << name;
  }
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(command_runs_, 0);
}

TEST(EventRegistry, ListenersComeAndGoById) {
  EventRegistry registry;
  EXPECT_FALSE(registry.has_listeners("video-progress"));
  auto first = registry.listen("video-progress");
  auto second = registry.listen("video-progress");
  EXPECT_NE(first, second);
  EXPECT_TRUE(registry.has_listeners("video-progress"));
  EXPECT_FALSE(registry.unlisten("other", first));
  EXPECT_TRUE(registry.unlisten("video-progress", first));
  EXPECT_FALSE(registry.unlisten("video-progress", first));
  EXPECT_TRUE(registry.has_listeners("video-progress"));
  EXPECT_TRUE(registry.unlisten("video-progress", second));
  EXPECT_FALSE(registry.has_listeners("video-progress"));
}

TEST(AutomationSeams, DialogsAnswerFromTheQueueThenCancel) {
  AutomationSeams seams;
  seams.queue_dialog_answer("/tmp/a.png");
  seams.queue_dialog_answer(json::Json::array({"/x", "/y"}));
  EXPECT_EQ(seams.next_dialog_answer("open", {{"multiple", false}}), "/tmp/a.png");
  EXPECT_EQ(seams.next_dialog_answer("open", json::Json::object()), json::Json::array({"/x", "/y"}));
  EXPECT_TRUE(seams.next_dialog_answer("save", json::Json::object()).is_null());
  EXPECT_EQ(seams.dialog_requests().size(), 3u);
  EXPECT_EQ(seams.dialog_requests()[2]["kind"], "save");
}

}  // namespace
}  // namespace pixorra::platform
