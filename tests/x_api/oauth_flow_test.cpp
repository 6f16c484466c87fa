/*
 * Runs the whole OAuth connect against a fake X service and a fake browser, and checks two pure
 * pieces, the authorization address and the reading of token answers, on their own. A connect goes
 * from the browser address to a redirect on a local callback port, then a code exchange, a profile
 * lookup and a save into the secret store. Tests observe the returned status, the requests the
 * fake recorded and the stored tokens. Stored secrets outlive a single connect, so the fixture
 * resets them before each test and failure cases compare them with earlier ones.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <regex>

#include "platform/opener.h"
#include "storage/secret_store.h"
#include "storage/secrets.h"
#include "support/fake_browser.h"
#include "support/fake_x_service.h"
#include "util/time.h"
#include "x_api/callback_listener.h"
#include "x_api/oauth.h"
#include "x_api/pkce.h"

namespace pixorra::x_api::oauth {
namespace {

namespace secrets = storage::secrets;
using testing::Answer;
using testing::FakeBrowser;
using testing::FakeXService;

// The client id "a b&c" must become "a%20b%26c": a bare "&" would start a new parameter. The "-"
// and "_" of the challenge are unreserved characters and pass through unchanged.
TEST(AuthorizationUrl, ParametersInOrderEachPercentEncoded) {
  EXPECT_EQ(authorization_url("https://x.com/i/oauth2/authorize", "a b&c", "http://127.0.0.1:19789/callback",
                              "0b7c-state", "abc-_XYZ"),
            "https://x.com/i/oauth2/authorize?response_type=code&client_id=a%20b%26c"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A19789%2Fcallback"
            "&scope=tweet.read%20tweet.write%20users.read%20media.write%20offline.access"
            "&state=0b7c-state&code_challenge=abc-_XYZ&code_challenge_method=S256");
}

TEST(TokenAnswer, UnreadableAnswerNeverQuotesIt) {
  // Each body breaks one rule: expiry as text, a fractional expiry, an expiry of 2^63 (one more
  // than a signed 64-bit integer holds), a repeated key, an array at the top, a missing closing
  // brace, and no access token. All carry the same marker, so one search of the error text finds a
  // leak.
  const char* bodies[] = {
      R"({"access_token":"SECRET-TOKEN","expires_in":"SECRET-TOKEN"})",
      R"({"access_token":"SECRET-TOKEN","expires_in":1.5})",
      R"({"access_token":"SECRET-TOKEN","expires_in":9223372036854775808})",
      R"({"access_token":"SECRET-TOKEN","access_token":"SECRET-TOKEN"})",
      R"(["SECRET-TOKEN"])",
      R"({"access_token":"SECRET-TOKEN")",
      R"({"refresh_token":"SECRET-TOKEN"})",
  };
  for (const char* body : bodies) {
    http::Response response{200, {}, body};
    auto read = read_token_response(response);
    ASSERT_FALSE(read) << body;
    EXPECT_EQ(read.error().kind(), ErrorKind::Http);
    EXPECT_EQ(read.error().display().find("SECRET"), std::string::npos) << read.error().display();
  }
  // A null expiry counts as no expiry, and unknown keys are ignored whatever their type.
  auto good = read_token_response({200, {}, R"({"access_token":"a","expires_in":null,"extra":[1]})"});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->access_token, "a");
  EXPECT_FALSE(good->expires_in);
}

class OAuthFlow : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free callback port, so tests don't depend on a fixed one.
  // Shortening the second speeds up waiting only; token expiry is still checked in real seconds.
  void SetUp() override {
    ASSERT_TRUE(secrets::save_secret(secrets::kXClientId, "client-123"));
    ASSERT_TRUE(secrets::current_store()->remove(secrets::kXClientSecret));
    ASSERT_TRUE(secrets::clear_x_tokens());
    settings.api_origin = x.origin();
    settings.authorize_url = x.authorize_url();
    settings.callback_port = 0;
    settings.second = std::chrono::milliseconds(10);
    settings.connect_looks = 1000;  // generous: a redirect that arrives ends the wait at once
  }

  // Tokens of an earlier connection, which a failed connect must leave alone.
  secrets::XTokens store_earlier_tokens() {
    secrets::XTokens earlier{"old-access", "old-refresh", 123, "old", "1"};
    EXPECT_TRUE(secrets::save_x_tokens(earlier));
    return earlier;
  }

  FakeXService x;
  XSettings settings;
};

TEST_F(OAuthFlow, ConnectsThroughTheBrowserAndStoresTokensAndProfile) {
  // The pass without a secret has to come first, because nothing removes the saved secret between
  // passes. The secret contains ":", which is also what separates id from secret in a Basic
  // header.
  for (std::optional<std::string> secret : {std::optional<std::string>(), std::optional<std::string>("s3:cr=t")}) {
    SCOPED_TRACE(secret.value_or("no client secret"));
    if (secret) ASSERT_TRUE(secrets::save_secret(secrets::kXClientSecret, *secret));
    x.set_client("client-123", secret);  // the fake refuses a missing or unexpected Basic header
    FakeBrowser browser(FakeBrowser::Mode::Follow);

    // The clock is read on both sides of the connect because the expiry is computed somewhere in
    // between. With 1000 before and 1001 after, a 7200 second lifetime may be stored as 8200 or
    // 8201.
    auto before = util::unix_seconds_now();
    auto status = start_oauth_flow(settings, *platform::system_opener());
    auto after = util::unix_seconds_now();
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_TRUE(status->connected);
    EXPECT_EQ(status->username, "ada");
    EXPECT_EQ(status->user_id, "2244994945");

    // The browser got the address as one argument, untouched by any shell.
    auto arguments = browser.arguments();
    ASSERT_TRUE(arguments);
    ASSERT_EQ(arguments->size(), 1u);
    // Both ports are chosen at run time, so any digits match. The state must be a random (version
    // 4) UUID, and the challenge 43 characters, the length of a SHA-256 hash in unpadded
    // base64url.
    static const std::regex shape(
        "http://127\\.0\\.0\\.1:[0-9]+/i/oauth2/authorize\\?response_type=code&client_id=client-123"
        "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A[0-9]+%2Fcallback"
        "&scope=tweet\\.read%20tweet\\.write%20users\\.read%20media\\.write%20offline\\.access"
        "&state=[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
        "&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256");
    EXPECT_TRUE(std::regex_match(arguments->front(), shape)) << arguments->front();

    // The outer value says whether the store could be read, the inner one whether it held tokens.
    auto stored = secrets::load_x_tokens();
    ASSERT_TRUE(stored && *stored);
    EXPECT_TRUE((*stored)->access_token.starts_with("access-"));
    EXPECT_EQ((*stored)->refresh_token, x.current_refresh_token());
    ASSERT_TRUE((*stored)->expires_at);
    EXPECT_GE(*(*stored)->expires_at, before + 7200);
    EXPECT_LE(*(*stored)->expires_at, after + 7200);
    EXPECT_EQ((*stored)->username, "ada");
    EXPECT_EQ((*stored)->user_id, "2244994945");

    // The code travels in the form, with the verifier the fake checked against the challenge.
    auto exchange = x.http().requests_to("POST", "/2/oauth2/token").back();
    // The fake service lives through both passes and keeps their requests, so the last exchange is
    // the one from this pass.
    auto form = testing::form_pairs(exchange.body);
    ASSERT_EQ(form.size(), 5u);
    EXPECT_EQ(form[0], (std::pair<std::string, std::string>("grant_type", "authorization_code")));
    EXPECT_EQ(form[4], (std::pair<std::string, std::string>("client_id", "client-123")));
    EXPECT_EQ(exchange.header("Authorization").has_value(), secret.has_value());
  }
}

TEST_F(OAuthFlow, ProfileThatCannotBeHadLeavesTheAccountConnectedWithoutAName) {
  x.http().on("GET", "/2/users/me", Answer::json({{"title", "Too Many Requests"}}, 429));
  // The token answer now carries neither an expiry nor a refresh token, so both must be stored as
  // absent.
  x.set_token_lifetime(std::nullopt, false);
  FakeBrowser browser(FakeBrowser::Mode::Follow);
  auto status = start_oauth_flow(settings, *platform::system_opener());
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_TRUE(status->connected);
  EXPECT_FALSE(status->username);
  EXPECT_FALSE(status->user_id);
  auto stored = secrets::load_x_tokens().value().value();
  EXPECT_FALSE(stored.expires_at) << "no expires_in: never refreshed";
  EXPECT_FALSE(stored.refresh_token);
  EXPECT_FALSE(stored.username);
}

TEST_F(OAuthFlow, FailuresLeaveTheEarlierConnectionAlone) {
  struct Case {
    const char* name;
    FakeBrowser::Mode browser;
    std::function<void(FakeXService&, XSettings&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"state of another attempt", FakeBrowser::Mode::Follow,
       [](FakeXService& x, XSettings&) { x.set_redirect_state("1c0ffee0-0000-4000-8000-000000000000"); },
       "API error: OAuth state mismatch"},
      {"user declined on X", FakeBrowser::Mode::Follow,
       [](FakeXService& x, XSettings& s) {
         x.set_declined(true);
         // A declined sign-in ends in the same error as no answer at all, so this case keeps the
         // wait short.
         s.connect_looks = 30;
       },
       "API error: OAuth cancelled or timed out"},
      {"user never came back", FakeBrowser::Mode::Ignore, [](FakeXService&, XSettings& s) { s.connect_looks = 5; },
       "API error: OAuth cancelled or timed out"},
      {"no browser", FakeBrowser::Mode::Fail, [](FakeXService&, XSettings&) {},
       "Failed to open browser: xdg-open exited with status 3"},
      {"code refused", FakeBrowser::Mode::Follow,
       [](FakeXService& x, XSettings&) {
         x.http().on("POST", "/2/oauth2/token", Answer::json({{"error", "invalid_grant"}}, 400));
       },
       R"(API error: Token exchange failed: {"error":"invalid_grant"})"},
      {"token answer unreadable", FakeBrowser::Mode::Follow,
       [](FakeXService& x, XSettings&) {
         // The access token itself is readable and only the fractional expiry spoils the answer.
         // Matching the full error text also proves that the token isn't quoted.
         x.http().on("POST", "/2/oauth2/token", Answer::json({{"access_token", "NEW-SECRET"}, {"expires_in", 1.5}}));
       },
       "HTTP error: error decoding response body: the token answer is not a readable token response"},
  };
  // Saved once for all cases, so every case has to leave the same tokens behind.
  auto earlier = store_earlier_tokens();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service and a copy of the settings keep one case's replaced answers and shorter waits
    // out of the next.
    FakeXService fresh;
    XSettings s = settings;
    s.api_origin = fresh.origin();
    s.authorize_url = fresh.authorize_url();
    c.setup(fresh, s);
    FakeBrowser browser(c.browser);
    auto status = start_oauth_flow(s, *platform::system_opener());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display(), c.error);
    EXPECT_EQ(secrets::load_x_tokens().value(), earlier);
  }
}

TEST_F(OAuthFlow, NothingStartsWithoutAClientIdOrWithThePortTaken) {
  auto earlier = store_earlier_tokens();
  {
    auto code = std::make_shared<Slot>(), state = std::make_shared<Slot>();
    // The listener binds a free port and keeps it until the block ends, so the connect below finds
    // it taken.
    auto holder = CallbackListener::start(code, state, {.port = 0}).value();
    settings.callback_port = holder.port();
    FakeBrowser browser(FakeBrowser::Mode::Follow);
    auto status = start_oauth_flow(settings, *platform::system_opener());
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().display().starts_with(
        "Could not bind OAuth callback server on 127.0.0.1:" + std::to_string(holder.port()) + ": "))
        << status.error().display();
    EXPECT_FALSE(browser.arguments()) << "no browser while the port is taken";
  }
  ASSERT_TRUE(secrets::clear_x_tokens());
  ASSERT_TRUE(secrets::save_x_tokens(earlier));
  {
    ASSERT_TRUE(secrets::current_store()->remove(secrets::kXClientId));
    FakeBrowser browser(FakeBrowser::Mode::Follow);
    // The holder is gone and its port released, which leaves the missing client id as the reason
    // to fail.
    auto status = start_oauth_flow(settings, *platform::system_opener());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display(), "Not configured: X Client ID not set");
    EXPECT_FALSE(browser.arguments());
  }
  EXPECT_EQ(secrets::load_x_tokens().value(), earlier);
  // Covers both halves: neither failure got as far as contacting the service.
  EXPECT_TRUE(x.http().requests().empty());
}

TEST_F(OAuthFlow, EachConnectFreesThePortForTheNext) {
  // A port known to be free, used by two connects in a row as the fixed port would be.
  std::uint16_t port = 0;
  {
    // The temporary listener is destroyed at the end of this statement, which frees the port but
    // leaves its number known.
    auto code = std::make_shared<Slot>(), state = std::make_shared<Slot>();
    port = CallbackListener::start(code, state, {.port = 0}).value().port();
  }
  settings.callback_port = port;
  {
    // This connect gives up unanswered, so its listener must be closed on the failure path too, or
    // the next connect could not bind the same port.
    FakeBrowser browser(FakeBrowser::Mode::Ignore);
    settings.connect_looks = 3;
    EXPECT_FALSE(start_oauth_flow(settings, *platform::system_opener()));
  }
  FakeBrowser browser(FakeBrowser::Mode::Follow);
  settings.connect_looks = 1000;
  auto status = start_oauth_flow(settings, *platform::system_opener());
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_EQ(status->username, "ada");
}

}  // namespace
}  // namespace pixorra::x_api::oauth
