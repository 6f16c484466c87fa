#include <gtest/gtest.h>

#include "platform/access_table.h"
#include "platform/app_config.h"
#include "platform/dialog_options.h"
#include "platform/percent.h"

namespace pixorra::platform {
namespace {

TEST(ContentPolicy, SixDirectivesWithServiceAndMediaOrigins) {
  EXPECT_EQ(content_security_policy(http::ServiceOrigins{}, "http://127.0.0.1:4321"),
            "default-src 'self'; "
            "img-src 'self' asset: asset://localhost data: blob:; "
            "media-src 'self' asset: asset://localhost http://127.0.0.1:4321 blob:; "
            "style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'unsafe-inline'; "
            "connect-src 'self' https://api.x.ai https://api.x.com https://x.com asset: http://127.0.0.1:4321");
  http::ServiceOrigins fakes{"http://127.0.0.1:9001", "http://127.0.0.1:9002/",
                             "http://127.0.0.1:9003/i/oauth2/authorize"};
  auto policy = content_security_policy(fakes, "");
  EXPECT_NE(policy.find("connect-src 'self' http://127.0.0.1:9001 http://127.0.0.1:9002 http://127.0.0.1:9003 asset:"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("media-src 'self' asset: asset://localhost blob:"), std::string::npos) << policy;
}

TEST(ContentPolicy, HashSourcesJoinScriptSrcOnly) {
  auto base = content_security_policy(http::ServiceOrigins{}, "");
  auto with = policy_with_script_hashes(base, {"'sha256-a'", "'sha256-b'"});
  EXPECT_NE(with.find("script-src 'self' 'unsafe-inline' 'sha256-a' 'sha256-b'; connect-src"), std::string::npos)
      << with;
  EXPECT_EQ(with.find("sha256", with.find("connect-src")), std::string::npos);
  EXPECT_EQ(policy_with_script_hashes(base, {}), base);
}

// The bridge accepts calls only while the window shows a page of this origin.
TEST(OriginOf, SchemeAndAuthorityOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pixorra://localhost/index.html", "pixorra://localhost"},
      {"pixorra://localhost", "pixorra://localhost"},
      {"pixorra://localhost.evil.test/", "pixorra://localhost.evil.test"},
      {"https://x.com/i/oauth2/authorize?x=1", "https://x.com"},
      {"http://127.0.0.1:9003/i", "http://127.0.0.1:9003"},
      {"http://[::1]:8/", "http://[::1]:8"},
      {"about:blank", ""},
      {"http://user@127.0.0.1/", ""},
      {"file:///etc/passwd", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

TEST(PercentDecode, DecodesEscapesAndRefusesMalformedOnes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"%2Fhome%2Fu%2Fmy%20clip.mp4", "/home/u/my clip.mp4"},
      {"%2Fh%C3%A9%2F%E2%9C%93", "/h\xC3\xA9/\xE2\x9C\x93"},
      {"plain", "plain"},
      {"%2f%2F", "//"},
      {"%", std::nullopt},
      {"%2", std::nullopt},
      {"%zz", std::nullopt},
      {"a%00b", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(percent_decode(text), expected) << text;
}

TEST(AccessTable, GrantsTheWindowDefaultSetsAndNothingElse) {
  const auto& table = AccessTable::window_grant();
  EXPECT_EQ(table.size(), 120u);
  for (const char* key : {"plugin:dialog|open", "plugin:dialog|save", "plugin:event|listen", "plugin:event|unlisten",
                          "plugin:opener|open_url", "plugin:fs|scope-app-index", "plugin:fs|scope-app-recursive",
                          "plugin:window|title", "plugin:store|get"}) {
    EXPECT_TRUE(table.allows(key, "main", true)) << key;
  }
  // Nothing that changes the window; the commands are not in the table.
  for (const char* key : {"plugin:window|set_title", "plugin:window|close", "plugin:window|set_size",
                          "plugin:fs|write_file", "plugin:shell|open", "get_setup_status"}) {
    EXPECT_FALSE(table.allows(key, "main", true)) << key;
  }
  EXPECT_FALSE(table.allows("plugin:dialog|open", "other", true));
  EXPECT_FALSE(table.allows("plugin:dialog|open", "main", false));
}

TEST(AccessTable, OpenerScopeIsHttpHttpsMailtoTel) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://console.x.ai", true},
      {"http://example.test/a?b", true},
      {"mailto:help@example.test", true},
      {"tel:+15551234", true},
      {"HTTPS://X.COM", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.test", false},
      {"httpx://a", false},
      {"", false},
      {"/etc/passwd", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(AccessTable::opener_allows_url(url), ok) << url;
}

TEST(DialogOptions, FiltersMatchAnyCaseAndDefaultPathSplits) {
  EXPECT_EQ(case_insensitive_pattern("png"), "*.[pP][nN][gG]");
  EXPECT_EQ(case_insensitive_pattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(case_insensitive_pattern("a*"), "*.[aA][*]");

  auto dir = ::testing::TempDir();
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> folder;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"pixorra-vault-backup.zip", std::nullopt, "pixorra-vault-backup.zip"},
      {"/no/such/dir/out.png", "/no/such/dir", "out.png"},
      {dir, dir, std::nullopt},
  };
  for (const auto& c : cases) {
    auto start = dialog_start(c.given);
    EXPECT_EQ(start.folder, c.folder) << c.given.value_or("<none>");
    EXPECT_EQ(start.name, c.name) << c.given.value_or("<none>");
  }

  auto options = json::read_value<DialogOptions>(
      json::Json::parse(R"({"multiple":false,"filters":[{"name":"Images","extensions":["png","jpg"]}],"unknown":1})"));
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->multiple, false);
  ASSERT_TRUE(options->filters);
  EXPECT_EQ((*options->filters)[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_FALSE(json::read_value<DialogOptions>(json::Json::parse(R"({"filters":[{"name":"x"}]})")));
}

}  // namespace
}  // namespace pixorra::platform
