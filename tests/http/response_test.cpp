#include "http/response.h"

#include <gtest/gtest.h>

namespace pixorra::http {
namespace {

struct Token {
  std::string access_token;
  std::optional<std::int64_t> expires_in;
};

}  // namespace
}  // namespace pixorra::http

template <>
struct pixorra::json::RecordTraits<pixorra::http::Token> {
  static constexpr std::string_view name = "Token";
  static constexpr auto fields = std::make_tuple(json::field("access_token", &pixorra::http::Token::access_token),
                                                 json::field("expires_in", &pixorra::http::Token::expires_in));
};

namespace pixorra::http {
namespace {

TEST(ReadJsonTest, ReadsRecordIgnoringUnknownKeys) {
  Response response{200, {}, R"({"x":[1,{}],"access_token":"t","expires_in":null})"};
  auto token = read_json<Token>(response);
  ASSERT_TRUE(token) << token.error().display();
  EXPECT_EQ(token->access_token, "t");
  EXPECT_FALSE(token->expires_in);
}

TEST(ReadJsonTest, FailuresAreHttpErrorsThatDoNotQuoteTheBody) {
  struct Case {
    std::string body, reason;
  };
  std::vector<Case> cases = {
      {R"({"access_token":"a","access_token":"b"})", "duplicate field `access_token`"},
      {R"({"expires_in":5})", "missing field `access_token`"},
      {R"({"access_token":"secret-token" trailing)", "the body is not valid JSON"},
      {"", "the body is not valid JSON"},
  };
  for (const auto& c : cases) {
    auto token = read_json<Token>(Response{200, {}, c.body});
    ASSERT_FALSE(token) << c.body;
    EXPECT_EQ(token.error().kind(), ErrorKind::Http);
    EXPECT_EQ(token.error().display(), "HTTP error: error decoding response body: " + c.reason);
  }
}

TEST(ResponseTest, TextReplacesInvalidUtf8) {
  Response response{500, {}, "bad \xff body"};
  EXPECT_EQ(refused("Failed: ", response).display(), "API error: Failed: bad \xEF\xBF\xBD body");
}

}  // namespace
}  // namespace pixorra::http
