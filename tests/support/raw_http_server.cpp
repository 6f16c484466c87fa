#include "support/raw_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace pixorra::testing {

RawAct RawAct::answer(int status, std::string body, std::string content_type) {
  RawAct act;
  act.status = status;
  act.body = std::move(body);
  act.content_type = std::move(content_type);
  return act;
}

RawAct RawAct::partial(int status, std::size_t announced, std::string body) {
  RawAct act;
  act.kind = Kind::Partial;
  act.status = status;
  act.announced = announced;
  act.body = std::move(body);
  return act;
}

RawAct RawAct::trickle(std::string body, int pieces, std::chrono::milliseconds gap) {
  RawAct act;
  act.kind = Kind::Trickle;
  act.body = std::move(body);
  act.pieces = pieces;
  act.gap = gap;
  return act;
}

RawAct RawAct::runs_of(std::vector<std::pair<std::string, std::uint64_t>> runs) {
  RawAct act;
  act.kind = Kind::Runs;
  act.runs = std::move(runs);
  return act;
}

namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  return text + "\r\n";
}

// The value of a header in a request head, if present (names case-insensitive).
std::optional<std::string> header_value(std::string_view text, std::string_view name) {
  std::size_t line = text.find("\r\n");
  while (line != std::string_view::npos && line + 2 < text.size()) {
    std::size_t start = line + 2;
    std::size_t end = text.find("\r\n", start);
    std::string_view current = text.substr(start, end - start);
    auto colon = current.find(':');
    if (colon == name.size() && strncasecmp(current.data(), name.data(), name.size()) == 0) {
      std::string_view value = current.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    line = end;
  }
  return std::nullopt;
}

}  // namespace

struct RawHttpServer::State {
  std::vector<RawAct> acts;
  int listener = -1;
  int wake[2] = {-1, -1};
  int port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;
  bool stopping = false;
  std::vector<RawRequest> requests;
  std::vector<int> open_fds;
  std::vector<std::thread> workers;
  int connections = 0;
  std::uint64_t endless_sent = 0;

  // Waits until `fd` is readable or the server stops; false when stopping.
  bool wait_readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN)) return false;
      return true;
    }
  }

  void hold_until_stop() const {
    pollfd fds[1] = {{wake[0], POLLIN, 0}};
    while (::poll(fds, 1, -1) < 0 && errno == EINTR) {
    }
  }

  // Reads one request; false when the peer closed or the server stops.
  bool read_request(int fd, std::string& buffer, RawRequest& request) const {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(fd, buffer)) return false;
    }
    std::string head_text = buffer.substr(0, end + 2);
    std::size_t length = std::stoul(header_value(head_text, "Content-Length").value_or("0"));
    while (buffer.size() < end + 4 + length) {
      if (!read_more(fd, buffer)) return false;
    }
    auto first_space = head_text.find(' ');
    auto second_space = head_text.find(' ', first_space + 1);
    request.method = head_text.substr(0, first_space);
    request.target = head_text.substr(first_space + 1, second_space - first_space - 1);
    request.body = buffer.substr(end + 4, length);
    buffer.erase(0, end + 4 + length);
    return true;
  }

  bool read_more(int fd, std::string& buffer) const {
    if (!wait_readable(fd)) return false;
    char chunk[65536];
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  void serve(int fd, int connection) {
    std::string buffer;
    for (;;) {
      RawRequest request;
      request.connection = connection;
      if (!read_request(fd, buffer, request)) break;
      RawAct act;
      {
        std::lock_guard lock(mutex);
        act = acts[std::min(requests.size(), acts.size() - 1)];
        requests.push_back(request);
      }
      auto headers = act.headers;
      headers.emplace_back("Content-Type", act.content_type);
      if (act.kind == RawAct::Kind::Answer) {
        headers.emplace_back("Content-Length", std::to_string(act.body.size()));
        if (!send_all(fd, head(act.status, headers) + act.body)) break;
        continue;
      }
      if (act.kind == RawAct::Kind::Runs) {
        std::uint64_t length = 0;
        for (const auto& [text, count] : act.runs) length += text.size() * count;
        headers.emplace_back("Content-Length", std::to_string(length));
        bool sent = send_all(fd, head(act.status, headers));
        for (const auto& [text, count] : act.runs) {
          // A repeated text goes out in pieces of about 64 KiB.
          const std::uint64_t per_piece = std::max<std::uint64_t>(1, 65536 / std::max<std::size_t>(1, text.size()));
          std::string piece;
          for (std::uint64_t i = 0; i < per_piece; ++i) piece += text;
          for (std::uint64_t left = count; sent && left > 0;) {
            const std::uint64_t now = std::min(left, per_piece);
            sent = send_all(fd, std::string_view(piece).substr(0, now * text.size()));
            left -= now;
          }
        }
        if (sent) continue;
        break;
      }
      if (act.kind == RawAct::Kind::Trickle) {
        headers.emplace_back("Content-Length", std::to_string(act.body.size()));
        bool sent = send_all(fd, head(act.status, headers));
        std::size_t size = act.body.size() / act.pieces;
        for (int piece = 0; sent && piece < act.pieces; ++piece) {
          if (piece > 0) std::this_thread::sleep_for(act.gap);
          std::size_t from = piece * size;
          sent =
              send_all(fd, std::string_view(act.body).substr(from, piece + 1 == act.pieces ? std::string::npos : size));
        }
        if (sent) continue;
        break;
      }
      if (act.kind == RawAct::Kind::Stall) hold_until_stop();
      if (act.kind == RawAct::Kind::Partial) {
        headers.emplace_back("Content-Length", std::to_string(act.announced));
        send_all(fd, head(act.status, headers) + act.body);
        hold_until_stop();
      }
      if (act.kind == RawAct::Kind::Endless) {
        headers.emplace_back("Connection", "close");
        if (send_all(fd, head(act.status, headers) + act.body)) {
          const std::string chunk(65536, 'x');
          while (send_all(fd, chunk)) {
            std::lock_guard lock(mutex);
            endless_sent += chunk.size();
            if (stopping) break;
          }
        }
      }
      break;  // Drop, and every act that ends the connection
    }
    ::shutdown(fd, SHUT_RDWR);
  }

  void accept_loop() {
    for (;;) {
      if (!wait_readable(listener)) return;
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        return;
      }
      open_fds.push_back(fd);
      int connection = ++connections;
      workers.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
  }
};

std::string padded_to(std::string json, std::size_t size) {
  EXPECT_LE(json.size(), size);
  json.resize(size, ' ');
  return json;
}

RawHttpServer::RawHttpServer(std::vector<RawAct> acts) : state_(std::make_shared<State>()) {
  if (acts.empty()) throw std::invalid_argument("RawHttpServer needs at least one act");
  state_->acts = std::move(acts);
  if (::pipe2(state_->wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (state_->listener < 0 || ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(state_->listener, 16) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("raw HTTP server could not listen on 127.0.0.1");
  }
  state_->port = ntohs(address.sin_port);
  state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

RawHttpServer::~RawHttpServer() {
  stop();
}

void RawHttpServer::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    for (int fd : state_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  (void)!::write(state_->wake[1], "x", 1);
  state_->acceptor.join();
  {
    std::lock_guard lock(state_->mutex);
    workers = std::move(state_->workers);
  }
  for (auto& worker : workers) worker.join();
  for (int fd : state_->open_fds) ::close(fd);
  ::close(state_->listener);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
}

int RawHttpServer::port() const {
  return state_->port;
}

std::string RawHttpServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

std::vector<RawRequest> RawHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int RawHttpServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::uint64_t RawHttpServer::endless_bytes_sent() const {
  std::lock_guard lock(state_->mutex);
  return state_->endless_sent;
}

UnreachablePort::UnreachablePort() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // A backlog of 0 queues one connection; the filler takes that place and later
  // SYNs are dropped, so a connect waits for ever.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("could not listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    throw std::runtime_error("could not fill the accept queue");
  }
}

UnreachablePort::~UnreachablePort() {
  ::close(filler_);
  ::close(listener_);
}

}  // namespace pixorra::testing
