/*
 * Fixes which addresses may replace the built-in service origins and which redirect targets a
 * download may follow. service_origins_from asks for its settings through a lookup function, so
 * the tests hand it lambdas and leave the process environment alone. It yields a full set of
 * origins or an error, and one refused value fails the whole call. may_follow_redirect is a
 * separate decision, made from the target URL and the configured origin.
 */
#include "http/service_origins.h"

#include <gtest/gtest.h>

#include <map>

namespace pixorra::http {
namespace {

TEST(ServiceOriginsTest, DefaultsWithoutOverrides) {
  // An empty optional stands for "not set", whatever name is asked for, so each origin checked
  // below is the default.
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
  // A trailing slash is dropped, so both spellings of port 41234 give the same origin. Plain http
  // passes for the loopback hosts, and the host is compared as a whole: 127.0.0.1.evil.test merely
  // begins like one and is refused. User info, a path or a query each spoil an otherwise good
  // https origin.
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
    // Only one name gets a value and the rest stay unset, so a refusal can come from this value
    // alone.
    auto origins = service_origins_from([&](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "PIXORRA_XAI_ORIGIN") return c.value;
      return std::nullopt;
    });
    if (c.accepted) {
      ASSERT_TRUE(origins) << c.value;
      EXPECT_EQ(origins->xai, *c.accepted);
    } else {
      ASSERT_FALSE(origins) << c.value;
      // The text names the setting but does not repeat its value, so the password in the user:pw
      // case stays out of the error.
      EXPECT_EQ(origins.error().display(), "PIXORRA_XAI_ORIGIN must be an https origin or a loopback http origin");
    }
  }
}

TEST(ServiceOriginsTest, AuthorizePageMayHaveAPathButNoQuery) {
  std::map<std::string, std::string> env = {{"PIXORRA_X_API_ORIGIN", "http://127.0.0.1:9"},
                                            {"PIXORRA_X_AUTHORIZE_URL", "http://127.0.0.1:9/i/oauth2/authorize"}};
  // The map is captured by reference, so the edits further down reach the later calls through this
  // same lambda.
  auto lookup = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  auto origins = service_origins_from(lookup);
  ASSERT_TRUE(origins);
  EXPECT_EQ(origins->x_api, "http://127.0.0.1:9");
  EXPECT_EQ(origins->x_authorize_url, "http://127.0.0.1:9/i/oauth2/authorize");

  // The API origin stays valid, so each refusal below is due to the page address alone: first for
  // its query, then for plain http on a host that is not loopback.
  env["PIXORRA_X_AUTHORIZE_URL"] = "https://x.com/i/oauth2/authorize?client_id=evil";
  EXPECT_FALSE(service_origins_from(lookup));
  env["PIXORRA_X_AUTHORIZE_URL"] = "http://x.com/i/oauth2/authorize";
  EXPECT_FALSE(service_origins_from(lookup));
}

TEST(ServiceOriginsTest, RedirectTargetsOfADownload) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // This origin is matched by scheme, host and port. HTTP in capitals is still the same origin,
  // but port 8081 is not, nor is localhost in place of 127.0.0.1.
  const std::string trusted = "http://127.0.0.1:8080";
  std::vector<Case> cases = {
      {"https://cdn.example.test/clip.mp4", true},
      {"https://8.8.8.8/clip.mp4", true},
      {"https://[2001:db8::1]/x", true},
      {"http://127.0.0.1:8080/files/a.png", true},  // the configured origin itself
      {"HTTP://127.0.0.1:8080/x", true},
      {"http://127.0.0.1:8081/x", false},
      {"http://localhost:8080/x", false},
      {"http://cdn.example.test/clip.mp4", false},
      {"https://user@cdn.example.test/clip.mp4", false},
      {"https://127.0.0.1/x", false},
      {"https://0x7f000001/x", false},  // 127.0.0.1 written as one number
      {"https://2130706433/x", false},
      {"https://localhost/x", false},
      {"https://LOCALHOST./x", false},
      {"https://api.localhost/x", false},
      {"https://0.0.0.0/x", false},
      {"https://10.0.0.1/x", false},
      {"https://100.64.0.1/x", false},
      {"https://169.254.169.254/x", false},
      {"https://172.16.0.1/x", false},
      {"https://172.31.255.255/x", false},
      {"https://172.32.0.1/x", true},
      {"https://192.168.0.1/x", false},
      {"https://224.0.0.1/x", false},
      {"https://[::1]/x", false},
      {"https://[::]/x", false},
      {"https://[fd00::1]/x", false},
      {"https://[fe80::1]/x", false},
      {"https://[::ffff:192.168.0.1]/x", false},
      {"https://[::ffff:8.8.8.8]/x", true},
      {"file:///etc/passwd", false},
      {"ftp://cdn.example.test/x", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_follow_redirect(c.url, trusted), c.allowed) << c.url;
  EXPECT_TRUE(may_follow_redirect("https://api.x.ai/v1/files/x", "https://api.x.ai"));
  EXPECT_FALSE(may_follow_redirect("http://127.0.0.1:8080/x", "")) << "no configured origin trusts no loopback";
}

}  // namespace
}  // namespace pixorra::http
