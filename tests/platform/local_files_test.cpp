#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/byte_range.h"
#include "platform/media_server.h"
#include "platform/path_scope.h"

namespace pixorra::platform {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A home with the data directory under ~/.local/share, hidden stores, links
// that point in and out, and a file outside home.
class ScopeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("scope-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    home_ = root_ / "home";
    data_home_ = home_ / ".local/share";
    write(data_home_ / "Pixorra/media/a.png", "png");
    write(data_home_ / "com.ondrel.pixorra/.hidden/state", "s");
    write(data_home_ / "keyrings/login.keyring", "k");
    write(home_ / ".ssh/id_ed25519", "secret");
    write(home_ / ".gnupg/pubring.kbx", "secret");
    write(home_ / "Videos/clip.mp4", std::string(1000, 'v'));
    write(root_ / "outside/c.png", "c");
    fs::create_symlink(home_ / ".ssh/id_ed25519", home_ / "Videos/innocent.mp4");
    fs::create_symlink(root_ / "outside", home_ / "Videos/out");
    fs::create_symlink(data_home_ / "Pixorra/media/a.png", home_ / "Videos/vault-link.png");
  }
  void TearDown() override { fs::remove_all(root_); }

  AssetScope scope() const { return AssetScope({data_home_ / "com.ondrel.pixorra", data_home_ / "Pixorra"}, home_); }

  Result<std::unique_ptr<MediaServer>> start_server(std::chrono::milliseconds head_deadline) const {
    MediaServerLimits limits;
    limits.head_deadline = head_deadline;
    return MediaServer::start(scope(), "pixorra://localhost", limits);
  }

  fs::path root_, home_, data_home_;
};

TEST_F(ScopeFixture, JudgesTheResolvedPath) {
  using V = AssetScope::Verdict;
  auto s = scope();
  const std::vector<std::pair<fs::path, V>> cases = {
      {data_home_ / "Pixorra/media/a.png", V::Allowed},
      {data_home_ / "com.ondrel.pixorra/.hidden/state", V::Allowed},
      {home_ / "Videos/clip.mp4", V::Allowed},
      {home_ / "Videos/vault-link.png", V::Allowed},
      {home_ / "Videos/../Videos/./clip.mp4", V::Allowed},
      {home_ / ".ssh/id_ed25519", V::Refused},
      {home_ / ".gnupg/pubring.kbx", V::Refused},
      {data_home_ / "keyrings/login.keyring", V::Refused},
      {home_ / "Videos/innocent.mp4", V::Refused},
      {home_ / "Videos/out/c.png", V::Refused},
      {home_ / "Videos/../.ssh/id_ed25519", V::Refused},
      {home_ / "nothere/../Videos/out/c.png", V::Refused},
      {data_home_ / "Pixorra/../../../.ssh/id_ed25519", V::Refused},
      {root_ / "outside/c.png", V::Refused},
      {"/etc/hostname", V::Refused},
      {"relative/clip.mp4", V::Refused},
      {home_ / "Videos/missing.mp4", V::Missing},
      {home_ / "Videos", V::Missing},
  };
  for (const auto& [path, verdict] : cases) EXPECT_EQ(s.check(path).verdict, verdict) << path;
  EXPECT_EQ(s.check(home_ / "Videos/vault-link.png").resolved, fs::canonical(data_home_ / "Pixorra/media/a.png"));
}

TEST_F(ScopeFixture, HomeAtTheRootOpensNothing) {
  AssetScope s({}, fs::path("/"));
  EXPECT_EQ(s.check(home_ / "Videos/clip.mp4").verdict, AssetScope::Verdict::Refused);
}

TEST(ByteRange, DecidesOneRangeOrTheWholeFile) {
  using K = RangeDecision::Kind;
  struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    K kind;
    std::uint64_t first, last;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 100, K::Whole, 0, 0},
      {"bytes=0-", 100, K::Partial, 0, 99},
      {"bytes=10-19", 100, K::Partial, 10, 19},
      {"bytes=90-200", 100, K::Partial, 90, 99},
      {"bytes=-30", 100, K::Partial, 70, 99},
      {"bytes=-300", 100, K::Partial, 0, 99},
      {"bytes=99-99", 100, K::Partial, 99, 99},
      {"bytes=100-", 100, K::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, K::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::Unsatisfiable, 0, 0},
      {"bytes=20-10", 100, K::Whole, 0, 0},
      {"bytes=0-1,5-6", 100, K::Whole, 0, 0},
      {"items=0-1", 100, K::Whole, 0, 0},
      {"bytes=x-1", 100, K::Whole, 0, 0},
      {"bytes=99999999999999999999999-", 100, K::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    auto d = decide_range(c.header, c.size);
    std::string label = c.header.value_or("<none>") + " of " + std::to_string(c.size);
    EXPECT_EQ(d.kind, c.kind) << label;
    if (c.kind == K::Partial) {
      EXPECT_EQ(d.first, c.first) << label;
      EXPECT_EQ(d.last, c.last) << label;
    }
  }
}

TEST(HttpRequestHead, ParsesRequestLineAndHeaders) {
  auto head = parse_request_head("GET /t/%2Fa HTTP/1.1\r\nHost: x\r\nrange: bytes=1-2\r\nRange:  bytes=3-4 \r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/t/%2Fa");
  EXPECT_EQ(head->header("RANGE"), "bytes=3-4");
  EXPECT_FALSE(head->header("Origin"));
  for (const char* bad : {"GET /\r\n\r\n", "GET / FTP/1.0\r\n\r\n", "GET / HTTP/1.1\r\nNoColon\r\n\r\n", "garbage"}) {
    EXPECT_FALSE(parse_request_head(bad)) << bad;
  }
}

TEST_F(ScopeFixture, MediaAnswerChecksTokenMethodScopeAndRange) {
  auto s = scope();
  std::string clip = "%2F" + (home_ / "Videos/clip.mp4").relative_path().string();
  std::string encoded;
  for (char c : clip) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  struct Case {
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET /tok/" + encoded + " HTTP/1.1\r\n\r\n", 200},
      {"HEAD /tok/" + encoded + " HTTP/1.1\r\n\r\n", 200},
      {"GET /tok/" + encoded + "?x=1 HTTP/1.1\r\nRange: bytes=10-\r\n\r\n", 206},
      {"GET /tok/" + encoded + " HTTP/1.1\r\nRange: bytes=5000-\r\n\r\n", 416},
      {"GET /bad/" + encoded + " HTTP/1.1\r\n\r\n", 403},
      {"GET /to/" + encoded + " HTTP/1.1\r\n\r\n", 403},
      {"GET /" + encoded + " HTTP/1.1\r\n\r\n", 403},
      {"POST /tok/" + encoded + " HTTP/1.1\r\n\r\n", 405},
      {"GET /tok/%2Fetc%2Fhostname HTTP/1.1\r\n\r\n", 403},
      {"GET /tok/" + encoded + "x HTTP/1.1\r\n\r\n", 404},
      {"GET /tok/%zz HTTP/1.1\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    auto head = parse_request_head(c.request);
    ASSERT_TRUE(head) << c.request;
    EXPECT_EQ(plan_media_answer(*head, "tok", s).status, c.status) << c.request;
  }
  auto answer =
      plan_media_answer(*parse_request_head("GET /tok/" + encoded + " HTTP/1.1\r\nRange: bytes=10-\r\n\r\n"), "tok", s);
  auto text = media_response_head(answer, "pixorra://localhost", true);
  EXPECT_NE(text.find("HTTP/1.1 206 Partial Content\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Content-Range: bytes 10-999/1000\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Content-Length: 990\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Content-Type: video/mp4\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Access-Control-Allow-Origin: pixorra://localhost\r\n"), std::string::npos) << text;
}

// Real HTTP over loopback: ranges for seeking, refusals with empty bodies.
TEST_F(ScopeFixture, MediaServerServesRangesOverLoopback) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 26);
  write(home_ / "Videos/long.mp4", bytes);
  auto server = MediaServer::start(scope(), "pixorra://localhost");
  ASSERT_TRUE(server) << server.error().display();
  auto base = (*server)->base_url();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:"));
  auto token = base.substr((*server)->origin().size() + 1);
  token.pop_back();
  EXPECT_GE(token.size(), 32u);  // at least 128 bits in hex

  auto encode = [](const fs::path& p) {
    std::string out;
    for (char c : p.string()) out += c == '/' ? std::string("%2F") : c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
  };
  httplib::Client client((*server)->origin());
  std::string path = "/" + token + "/" + encode(home_ / "Videos/long.mp4");

  auto whole = client.Get(path);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, bytes);
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

  // Seeking: several ranges on one connection, including the last bytes.
  for (auto [first, last] : {std::pair{250000, 299999}, std::pair{1, 1}, std::pair{123456, 234567}}) {
    auto part = client.Get(path, {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, bytes.substr(first, last - first + 1));
    EXPECT_EQ(part->get_header_value("Content-Range"),
              "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/300000");
  }

  for (const std::string& refused : {"/" + token + "/" + encode(home_ / ".ssh/id_ed25519"),
                                     "/" + token + "/" + encode(home_ / "Videos/innocent.mp4"),
                                     "/" + std::string(token.size(), '0') + "/" + encode(home_ / "Videos/long.mp4")}) {
    auto answer = client.Get(refused);
    ASSERT_TRUE(answer) << refused;
    EXPECT_EQ(answer->status, 403) << refused;
    EXPECT_EQ(answer->body, "") << refused;
  }
  // Only the page's own origin may read answers from a fetch.
  auto foreign = client.Get(path, {{"Origin", "http://evil.test"}, {"Range", "bytes=0-0"}});
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Origin"));
  auto own = client.Get(path, {{"Origin", "pixorra://localhost"}, {"Range", "bytes=0-0"}});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->get_header_value("Access-Control-Allow-Origin"), "pixorra://localhost");
}

// Every piece of a body goes through the pace (which lets the page catch up),
// whole answers and ranges alike, on the connection's own thread.
TEST_F(ScopeFixture, MediaServerPacesEveryPieceOfABody) {
  write(home_ / "Videos/long.mp4", std::string(300000, 'v'));
  std::mutex mutex;
  std::condition_variable paced;
  std::vector<std::size_t> pieces;
  std::size_t total = 0;
  bool off_the_caller = true;
  const auto caller = std::this_thread::get_id();
  auto server = MediaServer::start(scope(), "pixorra://localhost", {}, [&](std::size_t sent) {
    std::lock_guard lock(mutex);
    pieces.push_back(sent);
    total += sent;
    off_the_caller = off_the_caller && std::this_thread::get_id() != caller;
    paced.notify_all();
  });
  ASSERT_TRUE(server) << server.error().display();
  std::string path = (*server)->base_url().substr((*server)->origin().size());
  for (char c : (home_ / "Videos/long.mp4").string()) path += c == '/' ? std::string("%2F") : std::string(1, c);
  httplib::Client client((*server)->origin());
  auto whole = client.Get(path);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), 300000u);
  auto part = client.Get(path, {{"Range", "bytes=1000-1999"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);

  // The last piece is paced after it went out: the client may have it first.
  std::unique_lock lock(mutex);
  EXPECT_TRUE(paced.wait_for(lock, std::chrono::seconds(20), [&] { return total >= 301000u; }));
  EXPECT_EQ(total, 301000u);
  for (auto piece : pieces) EXPECT_LE(piece, MediaServer::kBodyPiece);
  EXPECT_TRUE(off_the_caller);
}

// A raw loopback connection for requests a well-behaved client never sends.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Only a guard against hanging the test: nothing asserts how long anything takes.
    timeval guard{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() { ::close(fd_); }

  bool connected() const { return connected_; }
  void send_text(std::string_view text) { (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

  // Everything until the server closes. `closed` is false when the guard ran out first.
  std::string read_until_closed(bool& closed) {
    std::string text;
    char buffer[4096];
    for (;;) {
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      closed = got == 0 || errno == ECONNRESET;
      return text;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string encode_path(const fs::path& p) {
  std::string out;
  for (char c : p.string()) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

std::string token_of(const MediaServer& server) {
  auto base = server.base_url();
  return base.substr(server.origin().size() + 1, base.size() - server.origin().size() - 2);
}

// Connections that never finish a request head, without the token, cannot
// take the place of the page's own requests, however many there are.
TEST_F(ScopeFixture, SlowConnectionsWithoutTheTokenDoNotStarveThePage) {
  auto server = start_server(std::chrono::minutes(5));  // only the starving is looked at here
  ASSERT_TRUE(server) << server.error().display();
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<RawConnection>((*server)->port()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send_text("GET /");
  }
  httplib::Client client((*server)->origin());
  client.set_read_timeout(20, 0);
  auto answer = client.Get("/" + token_of(**server) + "/" + encode_path(home_ / "Videos/clip.mp4"));
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, std::string(1000, 'v'));
}

// A request without the token, or with another method, is answered as soon as
// its request line is in, and closed: the server does not wait for the rest.
TEST_F(ScopeFixture, RequestsWithoutTheTokenAreAnsweredAndClosedAtOnce) {
  auto server = start_server(std::chrono::minutes(5));
  ASSERT_TRUE(server) << server.error().display();
  std::string clip = encode_path(home_ / "Videos/clip.mp4");
  struct Case {
    std::string sent;
    std::string status_line;
  };
  const Case cases[] = {
      {"GET /" + std::string(48, '0') + "/" + clip + " HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 403 Forbidden\r\n"},
      {"GET /" + clip + " HTTP/1.1\r\n", "HTTP/1.1 403 Forbidden\r\n"},
      {"POST /" + token_of(**server) + "/" + clip + " HTTP/1.1\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
      // A whole head with a wrong token on a connection asking to be kept open.
      {"GET /" + std::string(48, '1') + "/" + clip + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.1 403 Forbidden\r\n"},
  };
  for (const auto& c : cases) {
    RawConnection connection((*server)->port());
    connection.send_text(c.sent);
    bool closed = false;
    auto answer = connection.read_until_closed(closed);
    EXPECT_TRUE(answer.starts_with(c.status_line)) << c.sent << "\n" << answer;
    EXPECT_TRUE(closed) << c.sent;
    auto body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << c.sent;
    EXPECT_EQ(answer.substr(body + 4), "") << c.sent;
  }
}

TEST_F(ScopeFixture, AnUnfinishedRequestHeadIsClosedAfterTheDeadline) {
  auto server = start_server(std::chrono::milliseconds(200));
  ASSERT_TRUE(server) << server.error().display();
  std::string clip = encode_path(home_ / "Videos/clip.mp4");
  for (std::string sent :
       {std::string(), std::string("G"), "GET /" + token_of(**server) + "/" + clip + " HTTP/1.1\r\n"}) {
    RawConnection connection((*server)->port());
    connection.send_text(sent);
    bool closed = false;
    auto answer = connection.read_until_closed(closed);
    EXPECT_TRUE(closed) << sent;
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
  }
  // A request that arrives whole is still served.
  httplib::Client client((*server)->origin());
  auto answer = client.Get("/" + token_of(**server) + "/" + clip);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

}  // namespace
}  // namespace pixorra::platform
