#include "commands/x_commands.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "db/database.h"
#include "platform/opener.h"
#include "storage/secret_store.h"
#include "storage/secrets.h"
#include "support/bounded_wait.h"
#include "support/fake_browser.h"
#include "support/fake_x_service.h"
#include "support/memory_secret_store.h"
#include "support/refresh_overlap.h"
#include "x_api/x_api_client.h"

namespace pixorra::commands {
namespace {

namespace secrets = storage::secrets;
using json::Json;
using testing::Answer;
using testing::FakeXService;

// The three X commands against the fake X, with a real vault database.
class XCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::getenv("HOME");
    ASSERT_TRUE(secrets::save_secret(secrets::kXClientId, "client-123"));
    // A public client, whatever secret an earlier test stored.
    ASSERT_TRUE(secrets::current_store()->remove(secrets::kXClientSecret).has_value());
    ASSERT_TRUE(secrets::clear_x_tokens());
    std::filesystem::remove(home / "vault.db");
    x.accept_tokens("access", "refresh");
    x_api::XSettings settings;
    settings.api_origin = x.origin();
    settings.authorize_url = x.authorize_url();
    settings.callback_port = 0;
    settings.second = std::chrono::milliseconds(5);
    settings.connect_looks = 2000;  // a redirect that arrives ends the wait at once
    state = std::make_shared<AppState>();
    state->db = std::shared_ptr<db::Database>(db::Database::open(home / "vault.db").value());
    state->x_client = std::make_shared<x_api::XApiClient>(settings);
    state->opener = platform::system_opener();
    database = state->db;
    dispatcher = std::make_unique<Dispatcher>(state, [](std::string_view, const Json&) {});
    register_x_commands(*dispatcher);
  }

  void connect(std::optional<std::string> username = "ada") {
    ASSERT_TRUE(secrets::save_x_tokens({"access", "refresh", std::nullopt, username, "2244994945"}));
  }

  Reply call(std::string name, Json args = Json::object()) {
    std::promise<Reply> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(dispatcher->dispatch_command(
        {name, Payload::from_json(std::move(args)), [&](Reply r) { answer.set_value(std::move(r)); }}));
    return testing::get_within(future, "the answer to " + name);
  }

  std::uint32_t posts_recorded() { return database->get_usage_stats().value().posts; }

  std::filesystem::path home;
  FakeXService x;
  std::shared_ptr<AppState> state;
  std::shared_ptr<db::Database> database;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(XCommands, PostsTextAloneOrWithOneMediaAndRecordsEachPost) {
  connect();
  auto text_only = call("post_to_x", {{"text", ""}, {"mediaPath", nullptr}});
  ASSERT_TRUE(text_only.ok) << text_only.json;
  EXPECT_EQ(text_only.json,
            R"({"tweetId":"1800000000000000001","tweetUrl":"https://x.com/ada/status/1800000000000000001"})");

  auto picture = home / "picture.jpg";
  std::ofstream(picture, std::ios::binary) << "jpeg bytes";
  auto with_media = call("post_to_x", {{"text", " hello "}, {"mediaPath", picture.string()}});
  ASSERT_TRUE(with_media.ok) << with_media.json;

  auto posts = x.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(json::dump_compact(posts[0]), R"({"text":""})");
  EXPECT_EQ(json::dump_compact(posts[1]), R"({"text":" hello ","media":{"media_ids":["media-1"]}})");
  EXPECT_EQ(x.media_commands(), std::vector<std::string>{"UPLOAD"});
  EXPECT_EQ(x.uploads().at(0).bytes, "jpeg bytes");
  EXPECT_EQ(posts_recorded(), 2u);
}

TEST_F(XCommands, AddressWithoutAStoredUserName) {
  connect(std::nullopt);
  auto reply = call("post_to_x", {{"text", "hi"}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"tweetId":"1800000000000000001","tweetUrl":"https://x.com/i/status/1800000000000000001"})");
}

TEST_F(XCommands, FailedPostsAreNotRecorded) {
  struct Case {
    const char* name;
    bool connected;
    Json args;
    std::optional<Answer> tweet_answer;
    std::string error;
    std::size_t posts_received;
  };
  const std::vector<Case> cases = {
      {"not connected", false, {{"text", "hi"}}, std::nullopt, R"("Not authenticated: X account not connected")", 0},
      {"empty media path", true, {{"text", "hi"}, {"mediaPath", ""}}, std::nullopt, R"("IO error: )", 0},
      {"refused",
       true,
       {{"text", "hi"}},
       Answer::json({{"detail", "duplicate"}}, 403),
       R"("API error: Tweet post failed: {\"detail\":\"duplicate\"}")",
       1},
      {"answer without data",
       true,
       {{"text", "hi"}},
       Answer::json({{"errors", Json::array()}}, 201),
       R"("HTTP error: )",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(secrets::clear_x_tokens());
    if (c.connected) connect();
    x.http().clear_requests();
    if (c.tweet_answer) x.http().on("POST", "/2/tweets", *c.tweet_answer);
    auto reply = call("post_to_x", c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.json.starts_with(c.error)) << reply.json;
    EXPECT_EQ(x.http().count("POST", "/2/tweets"), c.posts_received);
    EXPECT_EQ(x.http().count("POST", "/2/media/upload"), 0u);
  }
  EXPECT_EQ(posts_recorded(), 0u);
}

// Every post reads the expired token before the first refresh is answered.
TEST_F(XCommands, ConcurrentPostsWithAnExpiredTokenRefreshOnce) {
  auto memory = std::make_shared<testing::MemorySecretStore>();
  testing::ScopedSecretStore scoped(memory);
  ASSERT_TRUE(secrets::save_secret(secrets::kXClientId, "client-123"));
  ASSERT_TRUE(secrets::save_x_tokens({"access", "refresh", 1000, "ada", "2244994945"}));
  x.hold_refreshes();
  constexpr std::size_t kPosts = 5;
  std::vector<std::future<Reply>> replies;
  for (std::size_t i = 0; i < kPosts; ++i)
    replies.push_back(std::async(std::launch::async, [&, i] {
      return call("post_to_x", {{"text", std::to_string(i)}});
    }));
  EXPECT_TRUE(testing::eventually([&] { return testing::every_caller_awaits_a_refresh(x, *memory, kPosts); }))
      << "the posts never all waited for a refresh: " << x.held_refreshes() << " held";
  x.release_refreshes();
  for (auto& reply : replies) {
    auto r = testing::get_within(reply, "a post's answer");
    EXPECT_TRUE(r.ok) << r.json;
  }
  EXPECT_EQ(x.refresh_count(), 1);
  EXPECT_EQ(x.posts().size(), 5u);
  EXPECT_EQ(posts_recorded(), 5u);
}

TEST_F(XCommands, ConnectAndProfile) {
  testing::FakeBrowser browser(testing::FakeBrowser::Mode::Follow);
  auto connected = call("connect_x_account");
  ASSERT_TRUE(connected.ok) << connected.json;
  EXPECT_EQ(connected.json, R"({"connected":true,"username":"ada","userId":"2244994945"})");

  auto user = call("get_x_user");
  ASSERT_TRUE(user.ok) << user.json;
  EXPECT_EQ(
      user.json,
      R"({"username":"ada","name":"Ada Lovelace","id":"2244994945","profileImageUrl":"https://pbs.example/ada.jpg"})");
}

// Under automation the state's opener records the authorisation page instead of
// starting a browser; the test then plays the browser itself.
TEST_F(XCommands, ConnectOpensTheAuthorisationPageThroughTheStatesOpener) {
  auto recorder = std::make_shared<platform::RecordingOpener>();
  state->opener = recorder;
  testing::FakeBrowser browser(testing::FakeBrowser::Mode::Fail);  // would fail the connect if started
  auto connecting = std::async(std::launch::async, [&] { return call("connect_x_account"); });

  std::vector<std::string> opened;
  for (int look = 0; look < 2000 && (opened = recorder->opened()).empty(); ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_TRUE(opened[0].starts_with(x.authorize_url() + "?")) << opened[0];
  httplib::Client page(x.origin());
  page.set_follow_location(true);
  auto loaded = page.Get(opened[0].substr(x.origin().size()));
  ASSERT_TRUE(loaded);

  auto connected = testing::get_within(connecting, "the connect's answer");
  ASSERT_TRUE(connected.ok) << connected.json;
  EXPECT_EQ(connected.json, R"({"connected":true,"username":"ada","userId":"2244994945"})");
  EXPECT_FALSE(browser.arguments());
}

}  // namespace
}  // namespace pixorra::commands
