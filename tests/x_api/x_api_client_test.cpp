#include "x_api/x_api_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <thread>

#include "storage/secrets.h"
#include "support/bounded_wait.h"
#include "support/fake_x_service.h"
#include "support/memory_secret_store.h"
#include "support/raw_http_server.h"
#include "support/refresh_overlap.h"
#include "support/thread_state.h"
#include "util/time.h"

namespace pixorra::x_api {
namespace {

namespace secrets = storage::secrets;
using testing::Answer;
using testing::FakeXService;

// A connected account whose tokens the fake knows, seen through the client.
class XClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(secrets::save_secret(secrets::kXClientId, "client-123"));
    ASSERT_TRUE(secrets::clear_x_tokens());
    x.accept_tokens("stored-access", "stored-refresh");
    settings.api_origin = x.origin();
    settings.second = std::chrono::milliseconds(1);
    client = std::make_unique<XApiClient>(settings);
  }

  void store(std::optional<std::int64_t> expires_at, std::optional<std::string> refresh = "stored-refresh") {
    ASSERT_TRUE(secrets::save_x_tokens({"stored-access", refresh, expires_at, "ada", "2244994945"}));
  }
  secrets::XTokens stored() { return secrets::load_x_tokens().value().value(); }

  FakeXService x;
  XSettings settings;
  std::unique_ptr<XApiClient> client;
};

TEST_F(XClient, RefreshesOnlyWithinSixtySecondsOfExpiryAndWithARefreshToken) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> expires_in;  // from now; none: no expiry stored
    bool has_refresh_token;
    bool refreshes;
  };
  const Case cases[] = {
      {"no expiry", std::nullopt, true, false},
      {"61 s left", 61, true, false},
      {"exactly 60 s left", 60, true, true},
      {"expired", -3600, true, true},
      {"expired, no refresh token", -3600, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> token = fail(AppError::other("not run"));
    int refreshes = 0;
    // The margin is judged in whole seconds: a run in which the clock moved on
    // to the next second between storing and checking proves nothing; run it again.
    for (int attempt = 0; attempt < 10; ++attempt) {
      x.accept_tokens("stored-access", "stored-refresh");
      auto now = util::unix_seconds_now();
      store(c.expires_in ? std::optional(now + *c.expires_in) : std::nullopt,
            c.has_refresh_token ? std::optional<std::string>("stored-refresh") : std::nullopt);
      refreshes = x.refresh_count();
      token = client->get_valid_token();
      if (util::unix_seconds_now() == now) break;
    }
    ASSERT_TRUE(token) << token.error().display();
    EXPECT_EQ(x.refresh_count() - refreshes, c.refreshes ? 1 : 0);
    if (!c.refreshes) {
      EXPECT_EQ(*token, "stored-access");
      continue;
    }
    // The refreshed tokens replace the stored ones; name and id stay.
    auto now = util::unix_seconds_now();
    auto after = stored();
    EXPECT_EQ(after.access_token, *token);
    EXPECT_NE(*token, "stored-access");
    EXPECT_EQ(after.refresh_token, x.current_refresh_token());
    EXPECT_NEAR(static_cast<double>(*after.expires_at), static_cast<double>(now + 7200), 2.0);
    EXPECT_EQ(after.username, "ada");
    EXPECT_EQ(after.user_id, "2244994945");
    auto request = x.http().requests_to("POST", "/2/oauth2/token").back();
    EXPECT_EQ(request.body, "grant_type=refresh_token&refresh_token=stored-refresh&client_id=client-123");
    EXPECT_FALSE(request.header("Authorization")) << "no client secret stored";
  }
}

TEST_F(XClient, RefreshAnswerWithoutRefreshTokenOrExpiryKeepsTheStoredOnes) {
  x.set_token_lifetime(std::nullopt, false);
  store(util::unix_seconds_now() - 10);
  auto token = client->get_valid_token();
  ASSERT_TRUE(token) << token.error().display();
  auto after = stored();
  EXPECT_EQ(after.access_token, *token);
  EXPECT_EQ(after.refresh_token, "stored-refresh");
  EXPECT_LT(*after.expires_at, util::unix_seconds_now());
}

TEST_F(XClient, RefusedRefreshLeavesTheTokensAndNeverQuotesThem) {
  store(util::unix_seconds_now() - 10);
  auto before = stored();
  x.http().on("POST", "/2/oauth2/token", Answer::json({{"error", "invalid_request"}}, 400));
  auto token = client->get_valid_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().display(), R"(API error: Token refresh failed: {"error":"invalid_request"})");
  EXPECT_EQ(stored(), before);

  x.http().on("POST", "/2/oauth2/token", Answer::text(R"({"access_token":"LEAKED","expires_in":"LEAKED"})"));
  token = client->get_valid_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), ErrorKind::Http);
  EXPECT_EQ(token.error().display().find("LEAKED"), std::string::npos) << token.error().display();
  EXPECT_EQ(stored(), before);
}

TEST_F(XClient, NoTokensMeansNotConnectedAndNoRequest) {
  auto token = client->get_valid_token();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().display(), "Not authenticated: X account not connected");
  auto user = client->get_current_user();
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().display(), "Not authenticated: X account not connected");
  EXPECT_TRUE(x.http().requests().empty());
}

TEST_F(XClient, ConcurrentCallersWithAnExpiredTokenShareOneRefresh) {
  // Refresh tokens are single-use: a second refresh with the same token would
  // be refused by X and fail that caller. Every caller reads the expired token
  // before the first refresh is answered.
  auto memory = std::make_shared<testing::MemorySecretStore>();
  testing::ScopedSecretStore scoped(memory);
  ASSERT_TRUE(secrets::save_secret(secrets::kXClientId, "client-123"));
  store(util::unix_seconds_now() - 10);
  x.hold_refreshes();
  constexpr std::size_t kCallers = 6;
  std::vector<std::future<Result<std::string>>> tokens;
  for (std::size_t i = 0; i < kCallers; ++i)
    tokens.push_back(std::async(std::launch::async, [&] { return client->get_valid_token(); }));
  EXPECT_TRUE(testing::eventually([&] { return testing::every_caller_awaits_a_refresh(x, *memory, kCallers); }))
      << "the callers never all waited for a refresh: " << x.held_refreshes() << " held";
  x.release_refreshes();
  for (auto& token : tokens) {
    auto got = testing::get_within(token, "a caller's token");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, stored().access_token);
  }
  EXPECT_EQ(x.refresh_count(), 1);
  EXPECT_EQ(stored().refresh_token, x.current_refresh_token());
}

TEST_F(XClient, RefreshNeverUndoesADisconnectOrMixesInAnotherAccount) {
  // The fake holds the refresh's answer back until the change has happened.
  int held = 0;
  for (bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "another account connected meanwhile" : "disconnected meanwhile");
    x.accept_tokens("stored-access", "stored-refresh");
    store(util::unix_seconds_now() - 10);
    x.hold_refreshes();
    auto refresher = std::async(std::launch::async, [&] { return client->get_valid_token(); });
    ASSERT_TRUE(x.wait_for_held_refreshes(++held, testing::kWaitLimit)) << "the refresh never reached X";
    secrets::XTokens other{"other-access", "other-refresh", std::nullopt, "grace", "7"};
    EXPECT_TRUE(reconnect ? secrets::save_x_tokens(other) : secrets::clear_x_tokens());
    x.release_refreshes();
    EXPECT_TRUE(testing::get_within(refresher, "the refresh"));
    auto after = secrets::load_x_tokens().value();
    if (reconnect)
      EXPECT_EQ(after, other);
    else
      EXPECT_FALSE(after);
  }
}

TEST_F(XClient, AStalledRefreshEndsAndLetsTheNextCallerIn) {
  testing::RawHttpServer token_endpoint({testing::RawAct::stall()});
  settings.api_origin = token_endpoint.origin();
  settings.token_calls = {std::chrono::seconds(5), std::chrono::milliseconds(300)};
  XApiClient stalled_client(settings);
  store(util::unix_seconds_now() - 10);
  auto before = stored();

  // The second caller waits on the refresh lock the first one holds.
  auto second = std::async(std::launch::async, [&] { return stalled_client.get_valid_token(); });
  auto first = testing::ends_within(
      std::chrono::seconds(60), [&] { return stalled_client.get_valid_token(); }, [&] { token_endpoint.stop(); });
  auto after_wait = testing::ends_within(
      std::chrono::seconds(60), [&] { return second.get(); }, [&] { token_endpoint.stop(); });
  for (const auto& token : {first, after_wait}) {
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().kind(), ErrorKind::Http) << token.error().display();
  }
  EXPECT_EQ(token_endpoint.requests().size(), 2u);
  EXPECT_EQ(stored(), before);
}

// A credential store that holds the refresh right after its read of the
// stored tokens once X has answered, so that a disconnect or a connect can be
// started between that read and the refresh's save.
class HeldStore final : public storage::secrets::SecretStore {
 public:
  // Reads of the tokens are held once `due` answers true (checked at each read).
  explicit HeldStore(std::function<bool()> due) : due_(std::move(due)) {}

  std::string service_name() const override { return "held"; }
  Result<std::optional<std::string>> read(std::string_view key) override {
    auto value = inner_.read(key);
    if (key == secrets::kXTokens && due_()) {
      std::unique_lock lock(mutex_);
      if (!used_) {
        used_ = held_ = true;
        changed_.notify_all();
        // Bounded: a test that never releases fails on its own, not here.
        changed_.wait_for(lock, testing::kWaitLimit, [&] { return !held_; });
      }
    }
    return value;
  }
  Result<void> write(std::string_view key, std::string_view value) override {
    touched(key);
    return inner_.write(key, value);
  }
  Result<void> remove(std::string_view key) override {
    touched(key);
    return inner_.remove(key);
  }

  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testing::kWaitLimit, [&] { return held_; });
  }
  // Waits while the read is held until the thread `changer` has either written
  // or removed the tokens or is blocked outside this store (on the lock that
  // keeps it out until the refresh has saved); answers whether it wrote.
  bool touched_while_held(pid_t changer) {
    bool touched = false;
    EXPECT_TRUE(testing::eventually([&] {
      std::lock_guard lock(mutex_);
      touched = touched_while_held_;
      return touched || (testing::is_blocked(changer) && inside_ == 0);
    })) << "the change neither landed nor waited";
    return touched;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  void touched(std::string_view key) {
    ++inside_;  // before the lock, so a wait for it is not taken for the caller's own
    std::lock_guard lock(mutex_);
    if (key == secrets::kXTokens && held_) touched_while_held_ = true;
    changed_.notify_all();
    --inside_;
  }

  std::function<bool()> due_;
  testing::MemorySecretStore inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<int> inside_ = 0;
  bool used_ = false, held_ = false, touched_while_held_ = false;
};

TEST_F(XClient, ADisconnectOrConnectDuringTheRefreshSaveIsNeverUndone) {
  for (bool reconnect : {false, true}) {
    SCOPED_TRACE(reconnect ? "another account connected" : "disconnected");
    // The refresh reads the tokens before its request and once more after X
    // answered, just before it saves: that last read is the one held.
    auto sent = x.http().count("POST", "/2/oauth2/token");
    auto held = std::make_shared<HeldStore>([&] { return x.http().count("POST", "/2/oauth2/token") > sent; });
    testing::ScopedSecretStore scoped(held);
    ASSERT_TRUE(secrets::save_secret(secrets::kXClientId, "client-123"));
    x.accept_tokens("stored-access", "stored-refresh");
    store(util::unix_seconds_now() - 10);

    auto refresher = std::async(std::launch::async, [&] { return client->get_valid_token(); });
    ASSERT_TRUE(held->wait_until_held()) << "the refresh never read the tokens after X answered";

    secrets::XTokens other{"other-access", "other-refresh", std::nullopt, "grace", "7"};
    std::promise<pid_t> changer;
    auto change = std::async(std::launch::async, [&] {
      changer.set_value(testing::current_thread_id());
      return reconnect ? secrets::save_x_tokens(other) : secrets::clear_x_tokens();
    });
    // Unlocked, the change lands now and the refresh then saves the old
    // account over it; locked, it waits for the refresh to finish.
    bool landed_inside = held->touched_while_held(testing::get_within(changer.get_future(), "the change to start"));
    held->release();
    EXPECT_TRUE(testing::get_within(refresher, "the refresh"));
    EXPECT_TRUE(testing::get_within(change, "the change"));
    EXPECT_FALSE(landed_inside) << "the change went through between the refresh's read and its save";

    auto after = secrets::load_x_tokens().value();
    if (reconnect)
      EXPECT_EQ(after, other);
    else
      EXPECT_FALSE(after) << after->access_token;
  }
}

TEST_F(XClient, CurrentUser) {
  store(std::nullopt);
  auto user = client->get_current_user();
  ASSERT_TRUE(user) << user.error().display();
  EXPECT_EQ(
      json::to_json_text(*user),
      R"({"username":"ada","name":"Ada Lovelace","id":"2244994945","profileImageUrl":"https://pbs.example/ada.jpg"})");
  auto request = x.http().requests_to("GET", "/2/users/me").back();
  EXPECT_EQ(request.target, "/2/users/me?user.fields=profile_image_url");

  x.set_user({{"id", "1"}, {"name", "N"}, {"username", "n"}});
  EXPECT_EQ(json::to_json_text(client->get_current_user().value()),
            R"({"username":"n","name":"N","id":"1","profileImageUrl":null})");

  x.set_user({{"id", "1"}, {"username", "n"}});
  user = client->get_current_user();
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().kind(), ErrorKind::Http);

  x.http().on("GET", "/2/users/me", Answer::json({{"title", "Unauthorized"}}, 401));
  user = client->get_current_user();
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().display(), R"(API error: Failed to get user: {"title":"Unauthorized"})");
}

}  // namespace
}  // namespace pixorra::x_api
