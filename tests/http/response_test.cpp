/*
 * Pins down how a response body becomes either a typed record or an error text. The first tests
 * pass bodies to read_json with a small local record, and the later ones pass refused responses to
 * refused and compare the message it builds. Each Response is built in place, so no server takes
 * part. The traits specialization cannot be declared inside pixorra::http, which is why that
 * namespace is closed before it and reopened after it, and it must come before the first read_json
 * call that uses it.
 */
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
  // Ties each JSON key to the member it fills. The std::optional member may be null in the answer,
  // while a body without access_token is refused.
  static constexpr auto fields = std::make_tuple(json::field("access_token", &pixorra::http::Token::access_token),
                                                 json::field("expires_in", &pixorra::http::Token::expires_in));
};

namespace pixorra::http {
namespace {

TEST(ReadJsonTest, ReadsRecordIgnoringUnknownKeys) {
  // The unknown key comes first and holds nested containers, so the reader has to skip a whole
  // value, not just a scalar, to reach the token.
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
  // The third body holds a token before its syntax error, and the exact comparison below proves
  // that none of it reaches the message. An empty body is invalid JSON, not an empty record.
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
  // The byte 0xFF never occurs in UTF-8, so it becomes the three bytes of U+FFFD. The space after
  // each escape matters: a hex escape takes in every hex digit that follows it, and the b of
  // "body" is one.
  Response response{500, {}, "bad \xff body"};
  EXPECT_EQ(refused("Failed: ", response).display(), "API error: Failed: bad \xEF\xBF\xBD body");
}

// A service that refuses a request often quotes it: an image sent as a data URL comes back
// whole, tens of thousands of characters, and would be the error's text.
TEST(ResponseTest, RefusalsQuoteADataUrlByItsFirstCharactersAndItsLength) {
  const std::string payload(70000, 'A');
  // 70000 counts only the data after the comma, without the media type or the text that follows
  // the URL.
  const std::string cut = std::string(32, 'A') + "\u2026 (70000 characters)";
  struct Case {
    std::string name, body, text;
  };
  // Length alone does not cause a cut: the last two bodies carry the same 70000 characters but
  // lack the form of a data URL with its comma, so they stay whole. In the percent-encoded case
  // the "!" ends the data and is kept after the count.
  const std::vector<Case> cases = {
      {"inside a JSON message", "{\"error\":\"Invalid image_url: data:image/png;base64," + payload + "\"}",
       "{\"error\":\"Invalid image_url: data:image/png;base64," + cut + "\"}"},
      {"two, the second at the end", "a data:image/jpeg;base64," + payload + " b data:image/png;base64," + payload,
       "a data:image/jpeg;base64," + cut + " b data:image/png;base64," + cut},
      {"percent-encoded", "data:text/plain;charset=utf-8," + std::string(30000, '%') + "!",
       "data:text/plain;charset=utf-8," + std::string(32, '%') + "\u2026 (30000 characters)!"},
      {"short enough to read whole", "data:image/png;base64," + std::string(64, 'C'),
       "data:image/png;base64," + std::string(64, 'C')},
      {"the word in prose", "missing data: " + payload, "missing data: " + payload},
      {"no comma after the type", "data:image/png;base64" + payload, "data:image/png;base64" + payload},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused("P: ", Response{400, {}, c.body}).display(), "API error: P: " + c.text) << c.name;
  }

  // Slashes escaped as JSON may write them count one a pair and are never split: the
  // answer stays JSON, so its message can still be read from it.
  std::string escaped;
  // Each round adds four bytes, a, b, backslash and slash, which gives the 80000 expected below.
  // The part that is kept holds 32 characters once unescaped: eleven times "ab" and ten slashes.
  for (int i = 0; i < 20000; ++i) escaped += "ab\\/";
  const auto text = refused("", Response{400, {}, "{\"detail\":\"data:image/png;base64," + escaped + "\"}"}).message();
  // With false as the third argument a syntax error gives a discarded value instead of an
  // exception, so the is_object check also catches a text cut in the wrong place.
  const auto parsed = json::Json::parse(text, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << text.substr(0, 200);
  EXPECT_EQ(parsed["detail"], "data:image/png;base64,ab/ab/ab/ab/ab/ab/ab/ab/ab/ab/ab\u2026 (80000 characters)");
}

}  // namespace
}  // namespace pixorra::http
