#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "support/bounded_wait.h"
#include "support/fake_http_service.h"
#include "support/raw_http_server.h"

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

// A redirect the client did not follow: the call fails naming where it
// pointed, and the service saw only the first request.
void expect_redirect_refused(const Result<Response>& response, const std::string& location,
                             const FakeHttpService& service) {
  ASSERT_FALSE(response) << response->body;
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
  EXPECT_NE(response.error().display().find(location), std::string::npos) << response.error().display();
  EXPECT_EQ(service.requests().size(), 1u);
}

// A GET to a service carries its credentials and its answer is read as the
// service's: a redirect may move it within its origin, never to another one.
TEST_F(HttpClientTest, AGetFollowsARedirectOnlyWithinItsOrigin) {
  FakeHttpService elsewhere;
  Client client;  // closes its connections before `elsewhere` stops
  elsewhere.on("GET", "/elsewhere", Answer::text("there"));
  service.on("GET", "/landing", Answer::text("landed"));
  struct Case {
    int status;
    std::string location;
    bool followed;
  };
  const std::vector<Case> cases = {
      {302, "/landing", true},
      {301, service.url("/landing"), true},
      {307, "/landing?page=2", true},
      {302, elsewhere.url("/elsewhere"), false},
      {308, elsewhere.url("/elsewhere"), false},
      {303, "http://localhost:" + std::to_string(elsewhere.port()) + "/elsewhere", false},
      {302, "http://localhost:" + std::to_string(service.port()) + "/landing", false},
      {301, "https://169.254.169.254/latest/meta-data", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " to " + c.location);
    Answer moved = Answer::text("moved", c.status);
    moved.headers = {{"Location", c.location}};
    service.on("GET", "/poll", moved);
    service.clear_requests();
    auto response = client.send(Request::get(service.url("/poll")).bearer_auth("sk-key"));
    if (!c.followed) {
      expect_redirect_refused(response, c.location, service);
      continue;
    }
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->body, "landed");
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer sk-key");
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "a call to the service was answered by another origin";
}

// Collects what a download streams, piece by piece.
struct Collected {
  std::string bytes;
  int pieces = 0;
  BodySink sink() {
    return [this](std::string_view piece) {
      bytes.append(piece);
      ++pieces;
      return true;
    };
  }
};

DownloadOptions download_options(std::string trusted_origin, std::uint64_t max_bytes = 1 << 20) {
  return {TimeLimits{std::chrono::seconds(5), std::chrono::seconds(5)}, max_bytes, std::move(trusted_origin)};
}

TEST_F(HttpClientTest, DownloadStreamsTheBodyWithoutCredentials) {
  std::string big(300'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  service.on("GET", "/image.png", Answer::bytes(big, "image/png"));
  Collected got;
  auto done = client.download(service.url("/image.png"), download_options(service.origin()), got.sink());
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(got.bytes, big);
  EXPECT_GT(got.pieces, 1) << "the body should arrive in pieces, not whole";
  EXPECT_FALSE(service.requests().at(0).header("Authorization"));
}

TEST_F(HttpClientTest, DownloadRefusals) {
  service.on("GET", "/missing.png", Answer::text("<html>not found</html>", 404, "text/html"));
  for (std::string url : {service.url("/missing.png"), std::string("file:///etc/hostname"),
                          std::string("ftp://127.0.0.1/x.png"), std::string("not an address"), std::string("")}) {
    Collected got;
    auto refused = client.download(url, download_options(service.origin()), got.sink());
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().kind(), ErrorKind::Http) << url;
    EXPECT_EQ(got.bytes, "") << url << ": an error page is not the download";
  }

  service.on("GET", "/ok", Answer::text("fine"));
  auto stopped =
      client.download(service.url("/ok"), download_options(service.origin()), [](std::string_view) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), ErrorKind::Http);
}

TEST_F(HttpClientTest, DownloadStopsAtItsCap) {
  constexpr std::uint64_t kCap = 100'000;
  service.on("GET", "/announced", Answer::bytes(std::string(kCap + 1, 'a'), "video/mp4"));
  service.on("GET", "/exact", Answer::bytes(std::string(kCap, 'a'), "video/mp4"));
  testing::RawHttpServer endless({testing::RawAct::endless()});

  Collected exact;
  ASSERT_TRUE(client.download(service.url("/exact"), download_options(service.origin(), kCap), exact.sink()));
  EXPECT_EQ(exact.bytes.size(), kCap);

  Collected announced;
  auto refused = client.download(service.url("/announced"), download_options(service.origin(), kCap), announced.sink());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Http);
  EXPECT_EQ(announced.bytes, "") << "a longer Content-Length ends the download before any byte";

  Collected unbounded;
  auto stopped = client.download(endless.url("/clip.mp4"), download_options(endless.origin(), kCap), unbounded.sink());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), ErrorKind::Http);
  EXPECT_LE(unbounded.bytes.size(), kCap);
}

TEST_F(HttpClientTest, DownloadRedirectsOnlyToPublicHttpsOrTheServiceOrigin) {
  FakeHttpService elsewhere;  // another loopback service, not the configured one
  elsewhere.on("GET", "/secret", Answer::text("internal"));
  service.on("GET", "/target", Answer::text("landed"));
  auto redirect = [&](std::string path, std::string location) {
    Answer moved = Answer::text("moved", 302);
    moved.headers = {{"Location", std::move(location)}};
    service.on("GET", path, moved);
  };
  struct Case {
    std::string location;
    bool followed;
  };
  std::string other_port = std::to_string(elsewhere.port());
  std::string own_port = std::to_string(service.port());
  std::vector<Case> cases = {
      {"/target", true},
      {service.url("/target"), true},
      {"http://127.0.0.1:" + other_port + "/secret", false},
      {"http://localhost:" + own_port + "/target", false},
      {"https://127.0.0.1:" + other_port + "/secret", false},
      {"https://localhost:" + other_port + "/secret", false},
      {"https://10.1.2.3/secret", false},
      {"https://192.168.1.1/secret", false},
      {"https://169.254.169.254/latest/meta-data", false},
      {"https://[::1]:" + other_port + "/secret", false},
      {"http://cdn.example.test/image.png", false},
      {"file:///etc/hostname", false},
      {"ftp://cdn.example.test/image.png", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string path = "/hop" + std::to_string(i);
    redirect(path, c.location);
    Collected got;
    auto done = client.download(service.url(path), download_options(service.origin()), got.sink());
    if (c.followed) {
      ASSERT_TRUE(done) << c.location << ": " << done.error().display();
      EXPECT_EQ(got.bytes, "landed") << c.location;
    } else {
      ASSERT_FALSE(done) << c.location;
      EXPECT_EQ(done.error().kind(), ErrorKind::Http) << c.location;
      EXPECT_EQ(got.bytes, "") << c.location << ": the redirect's own body is not the download";
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// The first address is judged as every redirect target is: a service answer
// cannot point a download at this machine or its network.
TEST_F(HttpClientTest, DownloadJudgesTheFirstAddressAsARedirectTarget) {
  FakeHttpService elsewhere;
  elsewhere.on("GET", "/secret.png", Answer::text("ok"));
  service.on("GET", "/image.png", Answer::text("image"));
  struct Case {
    std::string url;
    bool fetched;
  };
  const std::string other_port = std::to_string(elsewhere.port());
  const std::vector<Case> cases = {
      {service.url("/image.png"), true},
      {elsewhere.url("/secret.png"), false},
      {"http://localhost:" + other_port + "/secret.png", false},
      {"http://localhost:" + std::to_string(service.port()) + "/image.png", false},
      {"https://192.168.1.1/image.png", false},
  };
  for (const auto& c : cases) {
    Collected got;
    auto done = client.download(c.url, download_options(service.origin()), got.sink());
    if (c.fetched) {
      ASSERT_TRUE(done) << c.url << ": " << done.error().display();
      EXPECT_EQ(got.bytes, "image");
    } else {
      ASSERT_FALSE(done) << c.url;
      EXPECT_EQ(done.error().kind(), ErrorKind::Http) << c.url;
      EXPECT_NE(done.error().display().find(c.url), std::string::npos) << done.error().display();
      EXPECT_EQ(got.bytes, "") << c.url;
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A POST carries the user's words (and is paid for): a redirect may move it
// within its origin, never to another one.
TEST_F(HttpClientTest, APostFollowsARedirectOnlyWithinItsOrigin) {
  FakeHttpService elsewhere;
  Client client;  // closes its connections before `elsewhere` stops
  elsewhere.on("POST", "/stolen", Answer::text("got it"));
  service.on("POST", "/landing", Answer::text("landed"));
  service.on("GET", "/landing", Answer::text("fetched"));
  const json::Json prompt{{"prompt", "my private words"}};
  struct Case {
    int status;
    std::string location;
    std::string answer;  // empty: the call fails naming the location
    std::string method_seen;
  };
  const std::vector<Case> cases = {
      {307, "/landing", "landed", "POST"},
      {308, service.url("/landing"), "landed", "POST"},
      {303, "/landing", "fetched", "GET"},
      {307, elsewhere.url("/stolen"), "", ""},
      {308, elsewhere.url("/stolen"), "", ""},
      {302, elsewhere.url("/stolen"), "", ""},
      {307, "http://localhost:" + std::to_string(service.port()) + "/landing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " to " + c.location);
    Answer moved = Answer::text("", c.status);
    moved.headers = {{"Location", c.location}};
    service.on("POST", "/work", moved);
    service.clear_requests();
    auto response = client.send(Request::post(service.url("/work")).bearer_auth("sk-key").json_body(prompt));
    if (c.answer.empty()) {
      expect_redirect_refused(response, c.location, service);
      continue;
    }
    ASSERT_TRUE(response) << response.error().display();
    EXPECT_EQ(response->body, c.answer);
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, c.method_seen);
    EXPECT_EQ(seen[1].body, c.method_seen == "POST" ? json::dump_compact(prompt) : "");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer sk-key");
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "the prompt reached another origin";
}

// A 2xx body can go to a sink as it arrives instead of being held; an error's
// body is held as ever, up to the client's own cap.
TEST_F(HttpClientTest, SendStreamsA2xxBodyToASink) {
  std::string big(300'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  service.on("POST", "/images", Answer::bytes(big, "application/json"));
  service.on("POST", "/refused", Answer::text("quota exceeded", 429));
  service.on("POST", "/big-error", Answer::text(std::string(100 * 1024, 'e'), 502));
  Client client(ClientOptions{TimeLimits{}, 64 * 1024});
  const auto request = [&](std::string path) {
    return Request::post(service.url(path)).json_body(json::Json::object()).max_answer_bytes(1 << 20);
  };

  Collected got;
  auto streamed = client.send(request("/images"), got.sink());
  ASSERT_TRUE(streamed) << streamed.error().display();
  EXPECT_EQ(streamed->status, 200);
  EXPECT_EQ(streamed->body, "") << "a streamed body is not held";
  EXPECT_EQ(got.bytes, big);
  EXPECT_GT(got.pieces, 1);

  Collected none;
  auto refused = client.send(request("/refused"), none.sink());
  ASSERT_TRUE(refused) << refused.error().display();
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->body, "quota exceeded");
  auto big_error = client.send(request("/big-error"), none.sink());
  ASSERT_TRUE(big_error) << big_error.error().display();
  EXPECT_EQ(big_error->body, "") << "past the client's cap, not the request's";
  EXPECT_EQ(none.bytes, "");

  auto stopped = client.send(request("/images"), [](std::string_view) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), ErrorKind::Http);
  Collected capped;
  auto past_cap = client.send(request("/images").max_answer_bytes(100'000), capped.sink());
  ASSERT_FALSE(past_cap);
  EXPECT_NE(past_cap.error().display().find("larger than the limit of 100000 bytes"), std::string::npos)
      << past_cap.error().display();
  EXPECT_EQ(capped.bytes, "") << "a longer Content-Length ends the call before any byte";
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

  std::vector<std::future<void>> threads;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 8; ++i)
    threads.push_back(std::async(std::launch::async, [&] {
      for (int k = 0; k < 5; ++k)
        if (auto r = client.send(Request::get(service.url("/n"))); r && r->body == "ok") ++ok;
    }));
  for (auto& t : threads) testing::get_within(t, "a thread's requests");
  EXPECT_EQ(ok, 40);
}

using testing::ends_within;

constexpr TimeLimits kShort{std::chrono::seconds(5), std::chrono::milliseconds(300)};

TEST(HttpClientLimits, StalledPeersEndTheCall) {
  using testing::RawAct;
  struct Case {
    std::string name;
    RawAct act;
    bool download;
    int status;  // 0: the call fails; else the answer comes back with this status and an empty body
  };
  std::vector<Case> cases = {
      {"accepts and never answers", RawAct::stall(), false, 0},
      {"stops in the middle of a 2xx body", RawAct::partial(200, 1000, R"({"choices":[)"), false, 0},
      {"stops in the middle of an error body", RawAct::partial(500, 1000, "Internal"), false, 500},
      {"download: never answers", RawAct::stall(), true, 0},
      {"download: stops in the middle of the body", RawAct::partial(200, 100000, "\x89PNG"), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawHttpServer server({c.act});
    Client client;
    std::string url = server.url("/v1/anything");
    if (c.download) {
      auto done = ends_within(
          std::chrono::seconds(60),
          [&] {
            return client.download(url, {kShort, 1 << 20, server.origin()}, [](std::string_view) { return true; });
          },
          [&] { server.stop(); });
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().kind(), ErrorKind::Http);
      continue;
    }
    auto response = ends_within(
        std::chrono::seconds(60),
        [&] { return client.send(Request::post(url).json_body(json::Json::object()).time_limits(kShort)); },
        [&] { server.stop(); });
    if (c.status == 0) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().kind(), ErrorKind::Http);
      EXPECT_NE(response.error().display().find(url), std::string::npos) << response.error().display();
    } else {
      ASSERT_TRUE(response) << response.error().display();
      EXPECT_EQ(response->status, c.status);
      EXPECT_EQ(response->body, "") << "an error body that broke off counts as empty";
    }
  }
}

TEST(HttpClientLimits, ClientLimitsApplyWhenTheRequestBringsNone) {
  testing::RawHttpServer server({testing::RawAct::stall()});
  Client client(ClientOptions{kShort});
  auto response = ends_within(
      std::chrono::seconds(60), [&] { return client.send(Request::get(server.url("/x"))); }, [&] { server.stop(); });
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
}

TEST(HttpClientLimits, ConnectTimeOut) {
  testing::UnreachablePort unreachable;
  Client client;
  std::string url = "http://127.0.0.1:" + std::to_string(unreachable.port()) + "/x";
  TimeLimits limits{std::chrono::milliseconds(300), std::chrono::seconds(60)};
  auto response = ends_within(
      std::chrono::seconds(60), [&] { return client.send(Request::get(url).time_limits(limits)); }, [] {});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);
}

TEST(HttpClientLimits, DataThatKeepsFlowingIsNeverCut) {
  // Ten pieces 400 ms apart: far longer than the stall limit in all, but
  // never a gap that long.
  std::string body(10000, 'v');
  testing::RawHttpServer server({testing::RawAct::trickle(body, 10, std::chrono::milliseconds(400))});
  Client client;
  TimeLimits limits{std::chrono::seconds(5), std::chrono::seconds(2)};
  Collected got;
  auto done = client.download(server.url("/clip.mp4"), {limits, 1 << 20, server.origin()}, got.sink());
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(got.bytes, body);
}

TEST(HttpClientLimits, AnswerPastTheCapEndsTheCall) {
  testing::RawHttpServer server({testing::RawAct::endless()});
  Client client(ClientOptions{TimeLimits{}, 64 * 1024});
  auto response = client.send(Request::get(server.url("/endless")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), ErrorKind::Http);

  FakeHttpService service;
  service.on("GET", "/big-error", Answer::text(std::string(100 * 1024, 'e'), 502));
  auto refused = client.send(Request::get(service.url("/big-error")));
  ASSERT_TRUE(refused) << refused.error().display();
  EXPECT_EQ(refused->status, 502);
  EXPECT_EQ(refused->body, "") << "an error body past the cap counts as unreadable";
}

// libcurl sends a request again on a fresh connection when a reused one dies
// before the answer: harmless for a GET, a second paid generation for a POST.
TEST(HttpClientLimits, APostIsNeverSentTwice) {
  using testing::RawAct;
  for (Method method : {Method::Post, Method::Get}) {
    SCOPED_TRACE(std::string(method_name(method)));
    testing::RawHttpServer server({RawAct::answer(200, "primed"), RawAct::drop(), RawAct::answer(200, "again")});
    Client client;
    ASSERT_TRUE(client.send(Request::get(server.url("/prime"))));  // leaves a kept-alive connection
    Request request(method, server.url("/work"));
    if (method == Method::Post) request.json_body(json::Json{{"prompt", "a fox"}});
    auto response = client.send(request);
    auto seen = server.requests();
    if (method == Method::Post) {
      ASSERT_FALSE(response) << "answered: " << response->body;
      EXPECT_EQ(response.error().kind(), ErrorKind::Http);
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1].body, R"({"prompt":"a fox"})");
    } else {
      ASSERT_TRUE(response) << response.error().display();
      EXPECT_EQ(response->body, "again");
      EXPECT_EQ(seen.size(), 3u);
    }
  }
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
