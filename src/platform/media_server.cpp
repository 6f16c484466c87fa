#include "platform/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>

#include "error/conversions.h"
#include "platform/mime_types.h"
#include "platform/percent.h"
#include "storage/file_io.h"
#include "util/random.h"

namespace pixorra::platform {
namespace {

constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// How long a connection that proved the token may stay idle or stalled.
constexpr int kSocketTimeoutSeconds = 30;

bool equal_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Compares in time independent of where the texts differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string_view status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

// "/TOKEN/…": whether the target's first segment is the token.
bool carries_token(std::string_view target, std::string_view token) {
  if (!target.starts_with('/')) return false;
  target.remove_prefix(1);
  auto slash = target.find('/');
  return slash != std::string_view::npos && same_secret(target.substr(0, slash), token);
}

// Judges a request by its first line alone: another method or a missing token
// is refused without waiting for the rest of the head.
std::optional<int> refusal_for_request_line(std::string_view line, std::string_view token) {
  auto first_space = line.find(' ');
  if (first_space == std::string_view::npos) return 400;
  std::string_view method = line.substr(0, first_space);
  if (method != "GET" && method != "HEAD") return 405;
  std::string_view target = line.substr(first_space + 1);
  target = target.substr(0, target.find(' '));
  if (!carries_token(target.substr(0, target.find_first_of("?#")), token)) return 403;
  return std::nullopt;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool send_file_part(int fd, const std::filesystem::path& path, std::uint64_t first, std::uint64_t length,
                    const MediaServer::Pace& pace) {
  auto opened = storage::open_regular_file(path);
  if (!opened) return false;
  int file = opened->fd.get();
  std::vector<char> buffer(MediaServer::kBodyPiece);
  bool ok = true;
  while (ok && length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length));
    ssize_t got = ::pread(file, buffer.data(), want, static_cast<off_t>(first));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    ok = send_all(fd, buffer.data(), static_cast<std::size_t>(got));
    if (ok && pace) pace(static_cast<std::size_t>(got));
    first += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  return ok && length == 0;
}

}  // namespace

struct MediaServer::Shared {
  Shared(AssetScope s, std::string t, std::string o, MediaServerLimits l, MediaServer::Pace p)
      : scope(std::move(s)), token(std::move(t)), page_origin(std::move(o)), limits(l), pace(std::move(p)) {}
  AssetScope scope;
  std::string token;
  std::string page_origin;
  MediaServerLimits limits;
  MediaServer::Pace pace;
  std::atomic<int> serving{0};
};

std::optional<std::string_view> HttpRequestHead::header(std::string_view name) const {
  std::optional<std::string_view> found;
  for (const auto& [key, value] : headers) {
    if (equal_ci(key, name)) found = value;
  }
  return found;
}

std::optional<HttpRequestHead> parse_request_head(std::string_view text) {
  auto line_end = text.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, line_end);
  auto first_space = line.find(' ');
  auto last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || last_space == first_space) return std::nullopt;
  HttpRequestHead head;
  head.method = line.substr(0, first_space);
  head.target = line.substr(first_space + 1, last_space - first_space - 1);
  head.version = line.substr(last_space + 1);
  if (head.method.empty() || head.target.empty() || !head.version.starts_with("HTTP/1.")) return std::nullopt;
  std::string_view rest = text.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view header = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (header.empty()) break;
    auto colon = header.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    head.headers.emplace_back(std::string(header.substr(0, colon)), std::string(trim(header.substr(colon + 1))));
  }
  return head;
}

MediaAnswer plan_media_answer(const HttpRequestHead& head, std::string_view token, const AssetScope& scope) {
  MediaAnswer answer;
  if (head.method != "GET" && head.method != "HEAD") {
    answer.status = 405;
    return answer;
  }
  answer.head_only = head.method == "HEAD";
  std::string_view target = head.target;
  target = target.substr(0, target.find_first_of("?#"));
  // "/TOKEN/<encoded path>"; a wrong token is refused like a path out of scope.
  if (!carries_token(target, token)) {
    answer.status = 403;
    return answer;
  }
  auto path = percent_decode(target.substr(target.find('/', 1) + 1));
  if (!path) {
    answer.status = 400;
    return answer;
  }
  auto decision = scope.check(*path);
  if (decision.verdict == AssetScope::Verdict::Refused) {
    answer.status = 403;
    return answer;
  }
  std::error_code ec;
  auto size = decision.verdict == AssetScope::Verdict::Allowed ? std::filesystem::file_size(decision.resolved, ec)
                                                               : std::uintmax_t{0};
  if (decision.verdict == AssetScope::Verdict::Missing || ec) {
    answer.status = 404;
    return answer;
  }
  answer.file = decision.resolved;
  answer.file_size = size;
  answer.content_type = content_type_for_path(decision.resolved.native());
  answer.range = decide_range(head.header("Range"), size);
  switch (answer.range.kind) {
    case RangeDecision::Kind::Whole: answer.status = 200; break;
    case RangeDecision::Kind::Partial: answer.status = 206; break;
    case RangeDecision::Kind::Unsatisfiable: answer.status = 416; break;
  }
  return answer;
}

std::string media_response_head(const MediaAnswer& answer, std::string_view cors_origin, bool keep_alive) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, status_text(answer.status));
  std::uint64_t length = 0;
  if (answer.status == 200) {
    length = answer.file_size;
  } else if (answer.status == 206) {
    length = answer.range.last - answer.range.first + 1;
    head += fmt::format("Content-Range: bytes {}-{}/{}\r\n", answer.range.first, answer.range.last, answer.file_size);
  } else if (answer.status == 416) {
    head += fmt::format("Content-Range: bytes */{}\r\n", answer.file_size);
  }
  if (answer.status == 200 || answer.status == 206) {
    head += fmt::format("Content-Type: {}\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\n", answer.content_type);
  }
  if (!cors_origin.empty()) head += fmt::format("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", cors_origin);
  head += fmt::format("Content-Length: {}\r\nConnection: {}\r\n\r\n", length, keep_alive ? "keep-alive" : "close");
  return head;
}

Result<std::unique_ptr<MediaServer>> MediaServer::start(AssetScope scope, std::string page_origin,
                                                        MediaServerLimits limits, Pace pace) {
  std::string token = TRY(util::secure_random_hex(24));

  std::unique_ptr<MediaServer> server(new MediaServer());
  server->shared_ =
      std::make_shared<Shared>(std::move(scope), std::move(token), std::move(page_origin), limits, std::move(pace));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(io_error_from_errno(errno));
  server->listen_fd_ = fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    return fail(io_error_from_errno(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(io_error_from_errno(errno));
  }
  server->port_ = ntohs(address.sin_port);
  if (::pipe2(server->wake_fds_, O_CLOEXEC) != 0) return fail(io_error_from_errno(errno));
  try {
    server->acceptor_ = std::thread([raw = server.get()] { raw->accept_loop(); });
  } catch (const std::system_error& ex) {
    return fail(AppError::io(std::string("cannot start the media server: ") + ex.what()));
  }
  return server;
}

MediaServer::~MediaServer() {
  if (acceptor_.joinable()) {
    char byte = 0;
    [[maybe_unused]] auto ignored = ::write(wake_fds_[1], &byte, 1);
    acceptor_.join();
  }
  for (int fd : {listen_fd_, wake_fds_[0], wake_fds_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string MediaServer::origin() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::string MediaServer::base_url() const {
  return origin() + "/" + shared_->token + "/";
}

namespace {

using Clock = std::chrono::steady_clock;

// An empty answer with its status, then the connection ends.
void refuse(int fd, int status) {
  MediaAnswer answer;
  answer.status = status;
  std::string head = media_response_head(answer, {}, false);
  (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

// Serves one connection that proved the token, from its first complete head
// (in `buffer`) on, on a thread of its own.
void serve_connection(int fd, std::string buffer, const std::shared_ptr<MediaServer::Shared>& shared) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval timeout{kSocketTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  for (;;) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeadBytes) return;
      char chunk[4096];
      ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    auto head = parse_request_head(std::string_view(buffer).substr(0, end + 4));
    buffer.erase(0, end + 4);
    MediaAnswer answer;
    if (!head) {
      answer.status = 400;
    } else {
      answer = plan_media_answer(*head, shared->token, shared->scope);
    }
    // A refused request ends the connection: the page's own never are.
    bool refused = answer.status == 400 || answer.status == 403 || answer.status == 405;
    bool keep_alive =
        !refused && head && head->version == "HTTP/1.1" && !equal_ci(head->header("Connection").value_or(""), "close");
    std::string_view cors;
    if (head && head->header("Origin") == std::optional<std::string_view>(shared->page_origin))
      cors = shared->page_origin;
    std::string response = media_response_head(answer, cors, keep_alive);
    if (!send_all(fd, response.data(), response.size())) return;
    if (!answer.head_only && (answer.status == 200 || answer.status == 206)) {
      std::uint64_t first = answer.status == 200 ? 0 : answer.range.first;
      std::uint64_t length = answer.status == 200 ? answer.file_size : answer.range.last - answer.range.first + 1;
      if (!send_file_part(fd, answer.file, first, length, shared->pace)) return;
    }
    if (!keep_alive) return;
  }
}

}  // namespace

// Connections wait here, all on this one thread, until their first request
// head is complete: no thread or serving slot is spent on one that has not
// shown the token. A request line without the token is refused at once, a head
// not complete by the deadline is dropped, and when too many wait the oldest
// goes, so a flood of idle connections cannot keep the page's requests out.
void MediaServer::accept_loop() {
  struct Pending {
    int fd;
    std::string buffer;
    Clock::time_point deadline;
    bool line_checked = false;
  };
  const MediaServerLimits& limits = shared_->limits;
  std::deque<Pending> pending;  // oldest first
  std::vector<pollfd> fds;
  for (;;) {
    fds.assign({{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}});
    for (const auto& waiting : pending) fds.push_back({waiting.fd, POLLIN, 0});
    // Every deadline is the same time after its accept: the oldest comes first.
    int timeout = -1;
    if (!pending.empty()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(pending.front().deadline - Clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;

    std::deque<Pending> still;
    auto now = Clock::now();
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& waiting = pending[i];
      if (fds[i + 2].revents != 0) {
        char chunk[4096];
        ssize_t got = ::recv(waiting.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          ::close(waiting.fd);
          continue;
        }
        if (got > 0) waiting.buffer.append(chunk, static_cast<std::size_t>(got));
      }
      if (!waiting.line_checked) {
        auto line_end = waiting.buffer.find("\r\n");
        if (line_end != std::string::npos) {
          if (auto status =
                  refusal_for_request_line(std::string_view(waiting.buffer).substr(0, line_end), shared_->token)) {
            refuse(waiting.fd, *status);
            continue;
          }
          waiting.line_checked = true;
        }
      }
      if (waiting.buffer.size() > kMaxHeadBytes) {
        refuse(waiting.fd, 400);
        continue;
      }
      if (waiting.line_checked && waiting.buffer.find("\r\n\r\n") != std::string::npos) {
        hand_over(waiting.fd, std::move(waiting.buffer));
        continue;
      }
      if (now >= waiting.deadline) {
        ::close(waiting.fd);
        continue;
      }
      still.push_back(std::move(waiting));
    }
    pending = std::move(still);

    if ((fds[0].revents & POLLIN) != 0) {
      for (;;) {
        int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) break;
        if (pending.size() >= limits.max_pending) {
          ::close(pending.front().fd);
          pending.pop_front();
        }
        pending.push_back(Pending{client, {}, Clock::now() + limits.head_deadline});
      }
    }
  }
  for (const auto& waiting : pending) ::close(waiting.fd);
}

void MediaServer::hand_over(int fd, std::string buffer) {
  if (shared_->serving.fetch_add(1) >= shared_->limits.max_serving) {
    shared_->serving.fetch_sub(1);
    refuse(fd, 503);
    return;
  }
  try {
    std::thread([fd, buffer = std::move(buffer), shared = shared_]() mutable {
      serve_connection(fd, std::move(buffer), shared);
      ::close(fd);
      shared->serving.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    shared_->serving.fetch_sub(1);
    refuse(fd, 503);
  }
}

}  // namespace pixorra::platform
