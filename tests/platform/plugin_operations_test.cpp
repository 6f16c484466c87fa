#include "platform/plugin_operations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pixorra::platform {
namespace {

using commands::Reply;

// A router over the window's grant; plug-in operations answer on the calling thread.
class PluginOperations : public ::testing::Test {
 protected:
  Reply call(std::string cmd, json::Json args) {
    std::optional<Reply> answer;
    router_.route(IpcRequest{{"page", 1}, std::move(cmd), std::move(args)}, true,
                  [&](Reply reply) { answer = std::move(reply); });
    EXPECT_TRUE(answer) << "no answer";
    return answer.value_or(Reply{});
  }

  commands::Dispatcher dispatcher_{std::make_shared<const commands::AppState>(),
                                   [](std::string_view, const json::Json&) {}};
  IpcRouter router_{dispatcher_, AccessTable::window_grant(), "main"};
};

TEST_F(PluginOperations, EventListenersComeAndGoThroughTheRegistry) {
  EventRegistry registry;
  add_event_operations(router_, registry);
  auto first = call("plugin:event|listen", {{"event", "video-progress"}, {"target", {{"kind", "Any"}}}});
  auto second = call("plugin:event|listen", {{"event", "video-progress"}});
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.json, second.json);
  EXPECT_TRUE(registry.has_listeners("video-progress"));
  for (const auto& id : {first.json, second.json}) {
    auto gone = call("plugin:event|unlisten", {{"event", "video-progress"}, {"eventId", std::stoull(id)}});
    EXPECT_TRUE(gone.ok);
    EXPECT_EQ(gone.json, "null");
  }
  EXPECT_FALSE(registry.has_listeners("video-progress"));

  auto nameless = call("plugin:event|listen", json::Json::object());
  EXPECT_FALSE(nameless.ok);
  EXPECT_EQ(
      nameless.json,
      R"("invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event")");
  EXPECT_FALSE(call("plugin:event|unlisten", {{"event", "video-progress"}, {"eventId", "one"}}).ok);
}

TEST_F(PluginOperations, OpenUrlHandsTheAddressOverAndPassesItsFailureOn) {
  std::vector<std::string> opened;
  add_opener_operations(router_, [&](const std::string& url) -> Result<void> {
    opened.push_back(url);
    if (url.starts_with("file:")) return fail(AppError::other("not allowed"));
    return {};
  });
  auto ok = call("plugin:opener|open_url", {{"url", "https://x.ai/"}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json, "null");
  auto refused = call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("not allowed")");
  EXPECT_FALSE(call("plugin:opener|open_url", json::Json::object()).ok);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://x.ai/", "file:///etc/passwd"}));
}

TEST_F(PluginOperations, DialogsReadTheirOptionsBeforeAnythingShows) {
  struct Shown {
    bool save;
    DialogOptions options;
    json::Json given;
  };
  std::vector<Shown> shown;
  add_dialog_operations(router_,
                        [&](bool save, const DialogOptions& options, const json::Json& given, Respond respond) {
                          shown.push_back({save, options, given});
                          respond(Reply::success(R"("/home/u/a.png")"));
                        });
  json::Json options = {
      {"title", "Pick"}, {"multiple", true}, {"filters", {{{"name", "Images"}, {"extensions", {"png"}}}}}};
  auto opened = call("plugin:dialog|open", {{"options", options}});
  EXPECT_EQ(opened.json, R"("/home/u/a.png")");
  auto saved = call("plugin:dialog|save", json::Json::object());
  EXPECT_TRUE(saved.ok);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_FALSE(shown[0].save);
  EXPECT_EQ(shown[0].options.title, "Pick");
  EXPECT_EQ(shown[0].options.multiple, true);
  EXPECT_EQ(shown[0].options.filters->at(0).extensions, std::vector<std::string>{"png"});
  EXPECT_EQ(shown[0].given, options);
  EXPECT_TRUE(shown[1].save);
  EXPECT_EQ(shown[1].given, json::Json::object());

  auto bad = call("plugin:dialog|open", {{"options", {{"multiple", "yes"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(shown.size(), 2u);
}

TEST_F(PluginOperations, AutomationSeamsReachTheWindowsHooks) {
  AutomationSeams seams;
  RecordingOpener recorder;
  std::vector<std::string> events;
  add_automation_operations(router_, AutomationHooks{
                                         .seams = seams,
                                         .recorder = recorder,
                                         .close_window = [&] { events.push_back("closed"); },
                                         .shown_message =
                                             [] {
                                               return json::Json{{"title", "Damaged"}};
                                             },
                                         .press_message_button =
                                             [&](const std::string& label) {
                                               events.push_back("pressed " + label);
                                               return label == "Close";
                                             },
                                     });
  ASSERT_TRUE(recorder.open("https://x.com/i/oauth2/authorize?x=1"));
  EXPECT_EQ(call("plugin:automation|opened_urls", json::Json::object()).json,
            R"(["https://x.com/i/oauth2/authorize?x=1"])");
  EXPECT_TRUE(call("plugin:automation|queue_dialog_answer", {{"answer", "/tmp/b.zip"}}).ok);
  EXPECT_EQ(seams.next_dialog_answer("save", json::Json::object()), "/tmp/b.zip");
  EXPECT_EQ(call("plugin:automation|dialog_requests", json::Json::object()).json, R"([{"kind":"save","options":{}}])");
  EXPECT_EQ(call("plugin:automation|shown_message", json::Json::object()).json, R"({"title":"Damaged"})");
  EXPECT_TRUE(call("plugin:automation|press_message_button", {{"label", "Close"}}).ok);
  auto missing = call("plugin:automation|press_message_button", {{"label", "Later"}});
  EXPECT_EQ(missing.json, R"("no message button reads Later")");
  EXPECT_EQ(call("plugin:automation|window_presented", json::Json::object()).json, "0");

  // The window closes after the call has its answer.
  router_.route(IpcRequest{{"page", 1}, "plugin:automation|close_window", json::Json::object()}, true,
                [&](Reply reply) { events.push_back("answered " + reply.json); });
  EXPECT_EQ(events, (std::vector<std::string>{"pressed Close", "pressed Later", "answered null", "closed"}));
}

}  // namespace
}  // namespace pixorra::platform
