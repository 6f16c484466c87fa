#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client.h"
#include "support/raw_http_server.h"

namespace pixorra::http {
namespace {

// The calls that set no cap of their own (X's, its token endpoint) answer
// small JSON records: an answer past 1 MiB ends the call.
TEST(HttpClientDefaultCap, AnAnswerPastOneMebibyteEndsTheCall) {
  constexpr std::size_t kCap = std::size_t{1} << 20;
  const std::string record = R"({"data":{"id":"1"}})";
  struct Case {
    const char* name;
    testing::RawAct act;
    bool answers;
  };
  const Case cases[] = {
      {"exactly the cap", testing::RawAct::answer(200, testing::padded_to(record, kCap)), true},
      {"one byte past it", testing::RawAct::answer(200, testing::padded_to(record, kCap + 1)), false},
      {"endless", testing::RawAct::endless(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawHttpServer server({c.act});
    Client client;
    auto response = client.send(Request::get(server.url("/2/users/me")));
    if (c.answers) {
      ASSERT_TRUE(response) << response.error().display();
      EXPECT_EQ(response->body.size(), kCap);
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind(), ErrorKind::Http);
      EXPECT_THAT(response.error().display(), ::testing::HasSubstr("the answer is larger than the limit of 1 MiB"));
    }
  }
}

}  // namespace
}  // namespace pixorra::http
