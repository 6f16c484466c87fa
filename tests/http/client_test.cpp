#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "support/fake_http_service.h"

namespace pixorra::http {
namespace {

using testing::Answer;
using testing::FakeHttpService;

class HttpClientTest : public ::testing::Test {
 protected:
  FakeHttpService service;
  Client client;
};

TEST_F(HttpClientTest, SendsMethodBodyAndContentType) {
  struct Case {
    Request request;
    std::string method, body, content_type;
  };
  json::Json body = json::Json::object();
  body["b"] = "é\"\n";
  body["a"] = 1;
  std::vector<Case> cases = {
      {Request::get(service.url("/r")), "GET", "", ""},
      {Request::post(service.url("/r")).json_body(body), "POST", R"({"b":"é\"\n","a":1})", "application/json"},
      {Request::put(service.url("/r")).form_body({{"grant type", "a&b=c"}, {"id", "~x.y_z-"}}), "PUT",
       "grant%20type=a%26b%3Dc&id=~x.y_z-", "application/x-www-form-urlencoded"},
      {Request::del(service.url("/r")), "DELETE", "", ""},
      {Request::post(service.url("/r")).body(std::string("\0\x01", 2), "application/octet-stream"), "POST",
       std::string("\0\x01", 2), "application/octet-stream"},
  };
  for (const auto& c : cases) {
    service.on(c.method, "/r", Answer::text("ok"));
    service.clear_requests();
    auto response = client.send(c.request);
    ASSERT_TRUE(response) << c.method << ": " << response.error().display();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u) << c.method;
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].body, c.body) << c.method;
    EXPECT_EQ(seen[0].header("Content-Type").value_or(""), c.content_type) << c.method;
  }
}

TEST_F(HttpClientTest, SendsHeadersAndAuthorization) {
  service.on("GET", "/h", Answer::text("ok"));
  struct Case {
    Request request;
    std::string authorization;
  };
  std::vector<Case> cases = {
      {Request::get(service.url("/h")).header("X-Extra", "1").bearer_auth("sk-123"), "Bearer sk-123"},
      {Request::get(service.url("/h")).header("X-Extra", "1").basic_auth("client", "s3cret:x"),
       "Basic Y2xpZW50OnMzY3JldDp4"},
  };
  for (const auto& c : cases) {
    service.clear_requests();
    ASSERT_TRUE(client.send(c.request));
    auto seen = service.requests().at(0);
    EXPECT_EQ(seen.header("Authorization"), c.authorization);
    EXPECT_EQ(seen.header("X-Extra"), "1");
    EXPECT_TRUE(c.request.headers().back().sensitive);
  }
}

TEST_F(HttpClientTest, AnswersStatusBodyAndHeadersOfEveryStatus) {
  Answer refused = Answer::text(R"({"error":"bad"})", 422, "application/json");
  refused.headers = {{"X-Request-Id", "abc"}};
  service.on("POST", "/fail", refused);
  auto response = client.send(Request::post(service.url("/fail")).json_body(json::Json::object()));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 422);
  EXPECT_FALSE(response->success());
  EXPECT_EQ(response->body, R"({"error":"bad"})");
  EXPECT_EQ(response->header("x-request-id"), "abc");
  EXPECT_EQ(http::refused("Oops: ", *response).display(), R"(API error: Oops: {"error":"bad"})");
}

TEST_F(HttpClientTest, BodyThatBreaksOff) {
  Answer broken = Answer::text("partial error text", 500);
  broken.break_body = true;
  service.on("GET", "/broken", broken);
  auto refused = client.send(Request::get(service.url("/broken")));
  ASSERT_TRUE(refused) << refused.error().display();
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(refused->body, "") << "an unreadable error body counts as empty";

  broken.status = 200;
  service.on("GET", "/broken", broken);
  auto accepted = client.send(Request::get(service.url("/broken")));
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().kind(), ErrorKind::Http);
}

TEST_F(HttpClientTest, TransportFailureIsHttpErrorWithoutCredentials) {
  int closed_port = 0;
  {
    FakeHttpService gone;
    closed_port = gone.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  auto response = client.send(Request::post(url).bearer_auth("sk-secret-key").json_body(json::Json::object()));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_NE(response.error().display().find(url), std::string::npos) << response.error().display();
  EXPECT_EQ(response.error().display().find("sk-secret-key"), std::string::npos);
  EXPECT_EQ(response.error().debug().find("sk-secret-key"), std::string::npos);
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsEvenThroughRedirects) {
  Answer to_file = Answer::text("", 302);
  to_file.headers = {{"Location", "file:///etc/hostname"}};
  service.on("GET", "/to-file", to_file);
  Answer to_http = Answer::text("", 302);
  to_http.headers = {{"Location", "/target"}};
  service.on("GET", "/to-http", to_http);
  service.on("GET", "/target", Answer::text("landed"));

  for (std::string url : {std::string("file:///etc/hostname"), service.url("/to-file")}) {
    auto response = client.send(Request::get(url));
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  }
  auto followed = client.send(Request::get(service.url("/to-http")));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->body, "landed");
}

TEST_F(HttpClientTest, BearerIsNotForwardedToAnotherHost) {
  FakeHttpService other;
  Client client;  // closes its connections before `other` stops
  other.on("GET", "/elsewhere", Answer::text("there"));
  Answer away = Answer::text("", 302);
  away.headers = {{"Location", "http://localhost:" + std::to_string(other.port()) + "/elsewhere"}};
  service.on("GET", "/away", away);
  auto response = client.send(Request::get(service.url("/away")).bearer_auth("sk-secret"));
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->body, "there");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].header("Authorization"));
}

TEST_F(HttpClientTest, Download) {
  service.on("GET", "/image.png", Answer::bytes(std::string("\x89PNG\0\x01", 6), "image/png"));
  service.on("GET", "/missing.png", Answer::text("<html>not found</html>", 404, "text/html"));
  auto bytes = client.download(service.url("/image.png"));
  ASSERT_TRUE(bytes) << bytes.error().display();
  EXPECT_EQ(*bytes, std::string("\x89PNG\0\x01", 6));
  EXPECT_FALSE(service.requests().at(0).header("Authorization"));

  for (std::string url : {service.url("/missing.png"), std::string("file:///etc/hostname"),
                          std::string("ftp://127.0.0.1/x.png"), std::string("not an address"), std::string("")}) {
    auto refused = client.download(url);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().kind(), ErrorKind::Http) << url;
  }
}

TEST_F(HttpClientTest, MultipartBody) {
  service.on("POST", "/upload", Answer::text("ok"));
  auto response = client.send(Request::post(service.url("/upload"))
                                  .multipart({{"command", "APPEND", std::nullopt, std::nullopt},
                                              {"media", std::string("\0bin", 4), "clip.mp4", "video/mp4"}}));
  ASSERT_TRUE(response);
  auto seen = service.requests().at(0);
  EXPECT_NE(seen.header("Content-Type").value_or("").find("multipart/form-data; boundary="), std::string::npos);
  ASSERT_EQ(seen.parts.size(), 2u);
  std::map<std::string, testing::RecordedPart> by_name;
  for (const auto& p : seen.parts) by_name[p.name] = p;
  EXPECT_EQ(by_name["command"].content, "APPEND");
  EXPECT_EQ(by_name["media"].content, std::string("\0bin", 4));
  EXPECT_EQ(by_name["media"].file_name, "clip.mp4");
  EXPECT_EQ(by_name["media"].content_type, "video/mp4");
}

TEST_F(HttpClientTest, ReusesConnectionsAndServesThreadsAtOnce) {
  service.on("GET", "/n", Answer::text("ok"));
  ASSERT_TRUE(client.send(Request::get(service.url("/n"))));
  ASSERT_TRUE(client.send(Request::get(service.url("/n"))));
  auto seen = service.requests();
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port) << "the second request should reuse the connection";

  std::vector<std::thread> threads;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k)
        if (auto r = client.send(Request::get(service.url("/n"))); r && r->body == "ok") ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 40);
}

}  // namespace
}  // namespace pixorra::http

namespace pixorra::http {
namespace {

// The fake service's scripting, which every service test relies on.
TEST(FakeHttpServiceTest, AnswersPlayInOrderTheLastRepeatsAndPrefixesMatch) {
  testing::FakeHttpService service;
  Client client;
  service.on("GET", "/v1/videos/*", std::vector<Answer>{Answer::text("pending"), Answer::text("done")});
  service.on("GET", "/v1/videos/special", Answer::text("special"));
  std::vector<std::string> bodies;
  for (auto path : {"/v1/videos/a", "/v1/videos/b", "/v1/videos/a", "/v1/videos/special", "/other"}) {
    auto response = client.send(Request::get(service.url(path)));
    ASSERT_TRUE(response);
    bodies.push_back(std::to_string(response->status) + " " + response->body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"200 pending", "200 done", "200 done", "200 special",
                                              "404 no answer scripted for GET /other"}));
  EXPECT_EQ(service.count("GET", "/v1/videos/*"), 4u);
  EXPECT_EQ(service.requests_to("GET", "/v1/videos/a").size(), 2u);
}

}  // namespace
}  // namespace pixorra::http
