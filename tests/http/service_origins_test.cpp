#include "http/service_origins.h"

#include <gtest/gtest.h>

#include <map>

namespace pixorra::http {
namespace {

TEST(ServiceOriginsTest, DefaultsWithoutOverrides) {
  auto origins = service_origins_from([](const char*) { return std::optional<std::string>{}; });
  ASSERT_TRUE(origins);
  EXPECT_EQ(origins->xai, "https://api.x.ai");
  EXPECT_EQ(origins->x_api, "https://api.x.com");
  EXPECT_EQ(origins->x_authorize_url, "https://x.com/i/oauth2/authorize");
}

TEST(ServiceOriginsTest, OriginOverrides) {
  struct Case {
    std::string value;
    std::optional<std::string> accepted;  // none: refused
  };
  std::vector<Case> cases = {
      {"http://127.0.0.1:41234", "http://127.0.0.1:41234"},
      {"http://127.0.0.1:41234/", "http://127.0.0.1:41234"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"https://xai.example.test", "https://xai.example.test"},
      {"", "https://api.x.ai"},  // empty keeps the default
      {"http://api.x.ai", std::nullopt},
      {"http://127.0.0.1.evil.test", std::nullopt},
      {"http://10.0.0.1:80", std::nullopt},
      {"file:///tmp/x", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"https://user:pw@api.x.ai", std::nullopt},
      {"https://api.x.ai/v1", std::nullopt},
      {"https://api.x.ai?x=1", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    auto origins = service_origins_from([&](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "PIXORRA_XAI_ORIGIN") return c.value;
      return std::nullopt;
    });
    if (c.accepted) {
      ASSERT_TRUE(origins) << c.value;
      EXPECT_EQ(origins->xai, *c.accepted);
    } else {
      ASSERT_FALSE(origins) << c.value;
      EXPECT_EQ(origins.error().display(), "PIXORRA_XAI_ORIGIN must be an https origin or a loopback http origin");
    }
  }
}

TEST(ServiceOriginsTest, AuthorizePageMayHaveAPathButNoQuery) {
  std::map<std::string, std::string> env = {{"PIXORRA_X_API_ORIGIN", "http://127.0.0.1:9"},
                                            {"PIXORRA_X_AUTHORIZE_URL", "http://127.0.0.1:9/i/oauth2/authorize"}};
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  auto origins = service_origins_from(lookup);
  ASSERT_TRUE(origins);
  EXPECT_EQ(origins->x_api, "http://127.0.0.1:9");
  EXPECT_EQ(origins->x_authorize_url, "http://127.0.0.1:9/i/oauth2/authorize");

  env["PIXORRA_X_AUTHORIZE_URL"] = "https://x.com/i/oauth2/authorize?client_id=evil";
  EXPECT_FALSE(service_origins_from(lookup));
  env["PIXORRA_X_AUTHORIZE_URL"] = "http://x.com/i/oauth2/authorize";
  EXPECT_FALSE(service_origins_from(lookup));
}

}  // namespace
}  // namespace pixorra::http
