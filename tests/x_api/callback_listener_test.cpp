#include "x_api/callback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "storage/unique_fd.h"

namespace pixorra::x_api::oauth {
namespace {

using storage::UniqueFd;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto addr = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return fd;
}

// Sends raw bytes and reads the whole answer (the listener closes after answering).
std::string send_raw(std::uint16_t port, std::string_view request) {
  auto fd = connect_to(port);
  if (!fd) return "<no connection>";
  ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

std::string get(std::uint16_t port, std::string_view target) {
  return send_raw(port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

bool can_bind(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto addr = loopback(port);
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

TEST(CallbackTarget, QueryIsReadExactlyAsSent) {
  struct Case {
    const char* target;
    std::optional<std::string> code, state;
  };
  const Case cases[] = {
      {"/callback?code=abc&state=xyz", "abc", "xyz"},
      {"/callback?error=access_denied&state=xyz", std::nullopt, "xyz"},
      {"/callback", std::nullopt, std::nullopt},
      {"/callback?", std::nullopt, std::nullopt},
      {"/callback?code=a&code=b", "b", std::nullopt},
      {"/callback?code=a%2Fb+c", "a%2Fb+c", std::nullopt},
      {"/callback?code=&state=s", "", "s"},
      {"/callback?code=x?state=y", "x", std::nullopt},
      {"/callback?flag&code=c&=v", "c", std::nullopt},
      {"/callback?code=a=b&&State=no", "a=b", std::nullopt},
  };
  for (const auto& c : cases) {
    auto values = read_callback_target(c.target);
    EXPECT_EQ(values.code, c.code) << c.target;
    EXPECT_EQ(values.state, c.state) << c.target;
  }
}

struct Listening {
  std::shared_ptr<Slot> code = std::make_shared<Slot>();
  std::shared_ptr<Slot> state = std::make_shared<Slot>();
  CallbackListener listener;

  explicit Listening(ListenerOptions options = {.port = 0})
      : listener(CallbackListener::start(code, state, options).value()) {}
  std::uint16_t port() const { return listener.port(); }
};

TEST(CallbackListener, AnswersOtherPathsWith404ThenTakesTheCallbackAndFreesThePort) {
  Listening l;
  auto icon = get(l.port(), "/favicon.ico");
  EXPECT_TRUE(icon.starts_with("HTTP/1.1 404 ")) << icon;
  EXPECT_TRUE(icon.ends_with("\r\n\r\n")) << "a 404 has an empty body: " << icon;
  EXPECT_FALSE(l.code->load());

  // A POST counts like a GET, and "/callbackfoo" is the callback too.
  auto page = send_raw(l.port(), "POST /callbackfoo?code=abc&state=xyz HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_NE(page.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << page;
  EXPECT_TRUE(page.ends_with(std::string("\r\n\r\n") + std::string(kConfirmationPage)));
  EXPECT_EQ(l.code->load(), "abc");
  EXPECT_EQ(l.state->load(), "xyz");

  // One callback ends the listener: the port is free without a stop.
  l.listener.stop();
  EXPECT_TRUE(can_bind(l.port()));
}

TEST(CallbackListener, PageIsConstantWhateverTheQueryHolds) {
  Listening l;
  auto page = get(l.port(), "/callback?code=<script>alert(1)</script>&state=%3Cb%3E");
  auto body = page.substr(page.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, kConfirmationPage);
  EXPECT_EQ(l.code->load(), "<script>alert(1)</script>");
}

TEST(CallbackListener, DeclinedCallbackFillsOnlyTheState) {
  Listening l;
  auto page = get(l.port(), "/callback?error=access_denied&state=xyz");
  EXPECT_NE(page.find("Connected!"), std::string::npos);
  EXPECT_FALSE(l.code->load());
  EXPECT_EQ(l.state->load(), "xyz");
}

TEST(CallbackListener, IdleAndOversizedConnectionsDoNotBlockTheRedirect) {
  // A deadline far longer than the test: the redirect must get through while the
  // idle connection is still open, not after it has been dropped.
  Listening l({.port = 0, .connection_deadline = std::chrono::minutes(10), .max_request_bytes = 1024});
  auto idle = connect_to(l.port());
  ASSERT_TRUE(idle);
  ::send(idle.get(), "GET /callback?code=idle", 23, MSG_NOSIGNAL);

  auto oversized = send_raw(l.port(), "GET /callback?code=big" + std::string(4096, 'a'));
  EXPECT_TRUE(oversized.starts_with("HTTP/1.1 431 ")) << oversized.substr(0, 80);
  EXPECT_FALSE(l.code->load()) << "an oversized request is no callback";

  auto garbage = send_raw(l.port(), "nonsense\r\n\r\n");
  EXPECT_TRUE(garbage.starts_with("HTTP/1.1 400 ")) << garbage;

  auto page = get(l.port(), "/callback?code=real&state=s");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK")) << page;
  EXPECT_EQ(l.code->load(), "real");
}

TEST(CallbackListener, StopEndsAWaitingListenerAndFreesThePort) {
  Listening l;
  auto idle = connect_to(l.port());
  l.listener.stop();
  l.listener.stop();  // a second stop is harmless
  EXPECT_TRUE(can_bind(l.port()));
  EXPECT_FALSE(l.code->load());
  EXPECT_FALSE(l.state->load());
}

TEST(CallbackListener, APortInUseFailsWithTheBindTextAndAFreedPortBindsAgain) {
  Listening first;
  auto port = first.port();
  auto code = std::make_shared<Slot>(), state = std::make_shared<Slot>();
  auto second = CallbackListener::start(code, state, {.port = port});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(),
            "Could not bind OAuth callback server on 127.0.0.1:" + std::to_string(port) +
                ": Address already in use (os error 98). Ensure port 19789 is free and registered in your X app "
                "callback URLs.");

  first.listener.stop();
  auto again = CallbackListener::start(code, state, {.port = port});
  EXPECT_TRUE(again) << again.error().display();
}

TEST(CallbackListener, NoOtherSocketCanShareThePort) {
  Listening l;
  UniqueFd thief(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int on = 1;
  ::setsockopt(thief.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(thief.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  auto addr = loopback(l.port());
  EXPECT_NE(::bind(thief.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
}

}  // namespace
}  // namespace pixorra::x_api::oauth
