// The setup and credential commands through the dispatcher, against the real
// Secret Service of the test's private bus.
#include "commands/setup_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "storage/secret_store.h"
#include "storage/secrets.h"
#include "support/bounded_wait.h"
#include "support/memory_secret_store.h"

namespace pixorra::commands {
namespace {

namespace secrets = storage::secrets;
using ::testing::Optional;

constexpr const char* kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

class SetupCommandsTest : public ::testing::Test {
 protected:
  SetupCommandsTest() : dispatcher_(std::make_shared<AppState>(), [](std::string_view, const json::Json&) {}) {
    register_setup_commands(dispatcher_);
  }

  void SetUp() override {
    for (auto key : {secrets::kXaiApiKey, secrets::kXClientId, secrets::kXClientSecret, secrets::kXTokens})
      ASSERT_TRUE(secrets::current_store()->remove(key).has_value());
  }

  Reply call(std::string name, std::string_view args = "{}") {
    std::promise<Reply> answer;
    auto future = answer.get_future();
    bool started = dispatcher_.dispatch_command({name, Payload::from_json(json::parse_keep_duplicates(args).value()),
                                                 [&answer](Reply reply) { answer.set_value(std::move(reply)); }});
    EXPECT_TRUE(started);
    return testing::get_within(future, "the answer to " + name);
  }

  // The answer's JSON text; a failed call fails the test.
  std::string answer(std::string name, std::string_view args = "{}") {
    Reply reply = call(std::move(name), args);
    EXPECT_TRUE(reply.ok) << reply.json;
    return reply.json;
  }

  static void store(std::string_view key, std::string_view value) {
    ASSERT_TRUE(secrets::current_store()->write(key, value).has_value());
  }
  static std::optional<std::string> stored(std::string_view key) {
    return secrets::get_secret(key).value_or(std::nullopt);
  }

  Dispatcher dispatcher_;
};

TEST_F(SetupCommandsTest, SetupStatusFollowsWhatIsStored) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, const char*>> entries;
    const char* status;
  };
  const char* tokens = R"({"accessToken":"a","refreshToken":null,"expiresAt":1,"username":"jane","userId":"7"})";
  const Case cases[] = {
      {"nothing",
       {},
       R"({"hasXaiKey":false,"hasXCredentials":false,"xConnected":false,"username":null,)"
       R"("onboardingComplete":false})"},
      {"key and client id, no tokens",
       {{secrets::kXaiApiKey, "k"}, {secrets::kXClientId, "c"}},
       R"({"hasXaiKey":true,"hasXCredentials":true,"xConnected":false,"username":null,"onboardingComplete":false})"},
      {"tokens but no client id",
       {{secrets::kXaiApiKey, "k"}, {secrets::kXTokens, tokens}},
       R"({"hasXaiKey":true,"hasXCredentials":false,"xConnected":true,"username":"jane","onboardingComplete":false})"},
      {"client secret without client id",
       {{secrets::kXClientSecret, "s"}},
       R"({"hasXaiKey":false,"hasXCredentials":false,"xConnected":false,"username":null,)"
       R"("onboardingComplete":false})"},
      {"everything",
       {{secrets::kXaiApiKey, "k"}, {secrets::kXClientId, "c"}, {secrets::kXTokens, tokens}},
       R"({"hasXaiKey":true,"hasXCredentials":true,"xConnected":true,"username":"jane","onboardingComplete":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const auto& [key, value] : c.entries) store(key, value);
    EXPECT_EQ(answer("get_setup_status"), c.status);
  }
}

TEST_F(SetupCommandsTest, AuthStatusAndDisconnectUseTheStoredTokensOnly) {
  EXPECT_EQ(answer("get_x_auth_status"), R"({"connected":false,"username":null,"userId":null})");
  // Expired tokens without a user still count as connected.
  store(secrets::kXTokens, R"({"accessToken":"a","expiresAt":0})");
  EXPECT_EQ(answer("get_x_auth_status"), R"({"connected":true,"username":null,"userId":null})");
  store(secrets::kXClientId, "client");

  EXPECT_EQ(answer("disconnect_x_account"), "null");
  EXPECT_EQ(answer("disconnect_x_account"), "null");
  EXPECT_EQ(answer("get_x_auth_status"), R"({"connected":false,"username":null,"userId":null})");
  EXPECT_THAT(stored(secrets::kXClientId), Optional(std::string("client")));

  store(secrets::kXTokens, "{broken");
  Reply broken = call("get_x_auth_status");
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.json, R"("JSON error: the stored X tokens are not valid JSON")");
}

TEST_F(SetupCommandsTest, MaskedSecretsNeverShowAStoredKeyOrSecret) {
  EXPECT_EQ(answer("get_secrets_masked"), R"({"xaiApiKey":null,"xClientId":null,"xClientSecret":null})");
  store(secrets::kXaiApiKey, "xai-real-key");
  store(secrets::kXClientId, "client-\u00e9-id");
  store(secrets::kXClientSecret, "real-secret");
  EXPECT_EQ(answer("get_secrets_masked"), std::string(R"({"xaiApiKey":")") + kMask +
                                              R"(","xClientId":"client-é-id","xClientSecret":")" + kMask + R"("})");
}

// What the settings send back, masked fields included, changes only what the
// user really typed.
TEST_F(SetupCommandsTest, SaveSecretsStoresOnlyRealValues) {
  store(secrets::kXaiApiKey, "xai-old");
  store(secrets::kXClientSecret, "secret-old");
  std::string masked = answer("get_secrets_masked");
  EXPECT_EQ(answer("save_secrets", R"({"secrets":)" + masked + "}"), "null");
  EXPECT_EQ(answer("save_secrets", R"({"secrets":{"xaiApiKey":"  ","xClientId":" client-new "}})"), "null");
  EXPECT_THAT(stored(secrets::kXaiApiKey), Optional(std::string("xai-old")));
  EXPECT_THAT(stored(secrets::kXClientId), Optional(std::string("client-new")));
  EXPECT_THAT(stored(secrets::kXClientSecret), Optional(std::string("secret-old")));

  // A mask with nothing stored is neither saved nor verified.
  SetUp();
  EXPECT_EQ(answer("save_secrets", std::string(R"({"secrets":{"xaiApiKey":")") + kMask + R"("}})"), "null");
  EXPECT_EQ(stored(secrets::kXaiApiKey), std::nullopt);
}

TEST_F(SetupCommandsTest, SaveSecretsRejectsMalformedArguments) {
  Reply missing = call("save_secrets", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(missing.json, ::testing::HasSubstr("missing required key secrets"));
  Reply wrong = call("save_secrets", R"({"secrets":{"xaiApiKey":"k","xClientId":5}})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_THAT(wrong.json, ::testing::HasSubstr("invalid type"));
  EXPECT_EQ(stored(secrets::kXaiApiKey), std::nullopt);  // nothing ran
}

// The verification after saving, with a store that loses or refuses writes.
TEST(SaveSecretsVerification, AnUnstoredRealValueIsReported) {
  struct Case {
    const char* name;
    const char* args;
    const char* reply;
  };
  const Case cases[] = {
      {"key lost", R"({"secrets":{"xaiApiKey":"k","xClientId":"c"}})", R"("Failed to save xAI API key")"},
      {"client id lost", R"({"secrets":{"xClientId":"c"}})", R"("Failed to save X Client ID")"},
      {"mask with blanks around", R"({"secrets":{"xaiApiKey":" ** "}})", R"("Failed to save xAI API key")"},
      {"bare mask", R"({"secrets":{"xaiApiKey":"**","xClientId":"\u2022"}})", "null"},
      {"client secret not verified", R"({"secrets":{"xClientSecret":"s"}})", "null"},
  };
  Dispatcher dispatcher(std::make_shared<AppState>(), [](std::string_view, const json::Json&) {});
  register_setup_commands(dispatcher);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<testing::MemorySecretStore>();
    store->drop_writes = true;
    testing::ScopedSecretStore scoped(store);
    std::promise<Reply> answer;
    dispatcher.dispatch_command({"save_secrets", Payload::from_json(json::parse_keep_duplicates(c.args).value()),
                                 [&answer](Reply reply) { answer.set_value(std::move(reply)); }});
    EXPECT_EQ(testing::get_within(answer.get_future(), "the save's answer").json, c.reply);
  }

  // A refused write is the store's error, not the verification's.
  auto refusing = std::make_shared<testing::MemorySecretStore>();
  refusing->writes_before_failure = 0;
  testing::ScopedSecretStore scoped(refusing);
  std::promise<Reply> answer;
  dispatcher.dispatch_command(
      {"save_secrets",
       Payload::from_json(json::parse_keep_duplicates(R"({"secrets":{"xaiApiKey":"VALUE-123"}})").value()),
       [&answer](Reply reply) { answer.set_value(std::move(reply)); }});
  EXPECT_EQ(testing::get_within(answer.get_future(), "the save's answer").json,
            R"("IO error: The collection is locked")");
}

}  // namespace
}  // namespace pixorra::commands
