#include "x_api/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "error/conversions.h"
#include "storage/unique_fd.h"

namespace pixorra::x_api::oauth {

const std::string_view kConfirmationPage =
    "<!DOCTYPE html><html><head><title>Pixorra</title><style>body{font-family:system-ui;background:#0a0a0b;"
    "color:#fff;display:flex;align-items:center;justify-content:center;height:100vh;margin:0}div{text-align:"
    "center}h1{color:#1d9bf0}</style></head><body><div><h1>Connected!</h1><p>You can close this window and "
    "return to Pixorra.</p></div><script>setTimeout(()=>window.close(),2000)</script></body></html>";

CallbackValues read_callback_target(std::string_view target) {
  std::string_view query;
  if (auto start = target.find('?'); start != std::string_view::npos) {
    query = target.substr(start + 1);
    query = query.substr(0, query.find('?'));
  }
  CallbackValues values;
  while (!query.empty()) {
    auto end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    auto equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = pair.substr(0, equals);
    std::string value(pair.substr(equals + 1));
    if (key == "code")
      values.code = std::move(value);
    else if (key == "state")
      values.state = std::move(value);
  }
  return values;
}

namespace {

using Clock = std::chrono::steady_clock;
using storage::UniqueFd;

struct Connection {
  UniqueFd fd;
  std::string head;
  Clock::time_point deadline;
};

std::string answer(std::string_view status, std::string_view content_type, std::string_view body) {
  std::string out = fmt::format("HTTP/1.1 {}\r\n", status);
  if (!content_type.empty()) out += fmt::format("Content-Type: {}\r\n", content_type);
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
  out += body;
  return out;
}

// Best effort: a browser that went away gets nothing, and that is no failure.
void send_answer(Connection& connection, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(connection.fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connection.deadline - Clock::now());
      if (left.count() <= 0) return;
      pollfd p{connection.fd.get(), POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
      continue;
    }
    return;
  }
  ::shutdown(connection.fd.get(), SHUT_WR);
}

// The request target of a complete request head, or none when the request
// line is not "METHOD SP target SP version".
std::optional<std::string_view> request_target(std::string_view head) {
  std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  auto first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return std::nullopt;
  return line.substr(first + 1, second - first - 1);
}

bool head_complete(std::string_view head) {
  return head.find("\r\n\r\n") != std::string_view::npos || head.find("\n\n") != std::string_view::npos;
}

}  // namespace

struct CallbackListener::Impl {
  UniqueFd server;
  UniqueFd wake_read;
  UniqueFd wake_write;
  std::uint16_t port = 0;
  std::thread thread;

  ~Impl() { stop(); }

  void stop() {
    if (!thread.joinable()) return;
    char byte = 1;
    // The pipe is non-blocking; one byte is enough and a full pipe already wakes.
    [[maybe_unused]] auto ignored = ::write(wake_write.get(), &byte, 1);
    thread.join();
  }

  static void run(UniqueFd server, int wake, std::shared_ptr<Slot> code, std::shared_ptr<Slot> state,
                  ListenerOptions options);
};

// Serves until the callback has been answered or stop() wakes it; the server
// socket closes when this returns, which frees the port.
void CallbackListener::Impl::run(UniqueFd server, int wake, std::shared_ptr<Slot> code_slot,
                                 std::shared_ptr<Slot> state_slot, ListenerOptions options) {
  std::vector<Connection> connections;
  while (true) {
    std::vector<pollfd> fds{{server.get(), POLLIN, 0}, {wake, POLLIN, 0}};
    auto timeout = -1;
    auto now = Clock::now();
    for (auto& c : connections) {
      fds.push_back({c.fd.get(), POLLIN, 0});
      auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      left = std::max<long long>(left, 0);
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;  // woken by stop()
    if (fds[0].revents & (POLLERR | POLLNVAL)) return;

    // Read what the connections sent; answer the ones whose request head is complete.
    bool answered_callback = false;
    for (std::size_t i = 0; i < connections.size() && !answered_callback; ++i) {
      auto& c = connections[i];
      if (fds[i + 2].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        c.fd.reset();
        continue;
      }
      c.head.append(buffer, static_cast<std::size_t>(n));
      if (!head_complete(c.head)) {
        if (c.head.size() > options.max_request_bytes) {
          send_answer(c, answer("431 Request Header Fields Too Large", "", ""));
          c.fd.reset();
        }
        continue;
      }
      auto target = request_target(c.head);
      if (!target) {
        send_answer(c, answer("400 Bad Request", "", ""));
      } else if (!target->starts_with("/callback")) {
        send_answer(c, answer("404 Not Found", "", ""));
      } else {
        auto values = read_callback_target(*target);
        if (values.code) code_slot->store(std::move(*values.code));
        if (values.state) state_slot->store(std::move(*values.state));
        send_answer(c, answer("200 OK", "text/html", kConfirmationPage));
        answered_callback = true;
      }
      c.fd.reset();
    }
    if (answered_callback) return;

    now = Clock::now();
    std::erase_if(connections, [&](const Connection& c) { return !c.fd || c.deadline <= now; });

    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(server.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        // Room for the newcomer: the oldest connection gives way.
        if (connections.size() >= options.max_connections) connections.erase(connections.begin());
        connections.push_back({UniqueFd(fd), {}, now + options.connection_deadline});
      }
    }
  }
}

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CallbackListener::CallbackListener(CallbackListener&&) noexcept = default;
CallbackListener& CallbackListener::operator=(CallbackListener&&) noexcept = default;
CallbackListener::~CallbackListener() = default;

std::uint16_t CallbackListener::port() const {
  return impl_ ? impl_->port : 0;
}

void CallbackListener::stop() {
  if (impl_) impl_->stop();
}

Result<CallbackListener> CallbackListener::start(std::shared_ptr<Slot> code, std::shared_ptr<Slot> state,
                                                 ListenerOptions options) {
  std::string address = fmt::format("127.0.0.1:{}", options.port);
  auto bind_failure = [&](int error_number) {
    return AppError::other(
        fmt::format("Could not bind OAuth callback server on {}: {}. Ensure port {} is free and registered in "
                    "your X app callback URLs.",
                    address, io_error_from_errno(error_number).message(), kCallbackPort));
  };

  UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!server) return fail(bind_failure(errno));
  // SO_REUSEADDR only lets us rebind over our own TIME_WAIT connections; SO_REUSEPORT
  // is never set, so no other socket can share the port and receive the code.
  int on = 1;
  ::setsockopt(server.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(server.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server.get(), 16) != 0)
    return fail(bind_failure(errno));
  socklen_t length = sizeof addr;
  ::getsockname(server.get(), reinterpret_cast<sockaddr*>(&addr), &length);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(bind_failure(errno));
  auto impl = std::make_unique<Impl>();
  impl->wake_read = UniqueFd(pipe_fds[0]);
  impl->wake_write = UniqueFd(pipe_fds[1]);
  impl->port = ntohs(addr.sin_port);
  try {
    impl->thread =
        std::thread(&Impl::run, std::move(server), impl->wake_read.get(), std::move(code), std::move(state), options);
  } catch (const std::system_error& error) {
    return fail(AppError::other(fmt::format("Could not start the OAuth callback listener: {}", error.what())));
  }
  return CallbackListener(std::move(impl));
}

}  // namespace pixorra::x_api::oauth
