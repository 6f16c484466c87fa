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

#include "error/conversions.h"
#include "platform/mime_types.h"
#include "platform/percent.h"
#include "util/random.h"

namespace pixorra::platform {
namespace {

constexpr std::size_t kMaxHeadBytes = 16 * 1024;
constexpr int kMaxConnections = 32;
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
    default: return "Internal Server Error";
  }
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

bool send_file_part(int fd, const std::filesystem::path& path, std::uint64_t first, std::uint64_t length) {
  int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  std::vector<char> buffer(256 * 1024);
  bool ok = true;
  while (ok && length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length));
    ssize_t got = ::pread(file, buffer.data(), want, static_cast<off_t>(first));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    ok = send_all(fd, buffer.data(), static_cast<std::size_t>(got));
    first += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  ::close(file);
  return ok && length == 0;
}

}  // namespace

struct MediaServer::Shared {
  Shared(AssetScope s, std::string t, std::string o)
      : scope(std::move(s)), token(std::move(t)), page_origin(std::move(o)) {}
  AssetScope scope;
  std::string token;
  std::string page_origin;
  std::atomic<int> connections{0};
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
  if (!target.starts_with('/')) {
    answer.status = 403;
    return answer;
  }
  target.remove_prefix(1);
  auto slash = target.find('/');
  if (slash == std::string_view::npos || !same_secret(target.substr(0, slash), token)) {
    answer.status = 403;
    return answer;
  }
  auto path = percent_decode(target.substr(slash + 1));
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

Result<std::unique_ptr<MediaServer>> MediaServer::start(AssetScope scope, std::string page_origin) {
  auto token_bytes = TRY(util::secure_random_bytes(24));
  std::string token;
  for (unsigned char byte : token_bytes) token += fmt::format("{:02x}", byte);

  std::unique_ptr<MediaServer> server(new MediaServer());
  server->shared_ = std::make_shared<Shared>(std::move(scope), std::move(token), std::move(page_origin));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

void serve_connection(int fd, std::shared_ptr<MediaServer::Shared> shared) {
  timeval timeout{kSocketTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::string buffer;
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
    bool keep_alive =
        head && head->version == "HTTP/1.1" && !equal_ci(head->header("Connection").value_or(""), "close");
    std::string_view cors;
    if (head && head->header("Origin") == std::optional<std::string_view>(shared->page_origin))
      cors = shared->page_origin;
    std::string response = media_response_head(answer, cors, keep_alive);
    if (!send_all(fd, response.data(), response.size())) return;
    if (!answer.head_only && (answer.status == 200 || answer.status == 206)) {
      std::uint64_t first = answer.status == 200 ? 0 : answer.range.first;
      std::uint64_t length = answer.status == 200 ? answer.file_size : answer.range.last - answer.range.first + 1;
      if (!send_file_part(fd, answer.file, first, length)) return;
    }
    if (!keep_alive) return;
  }
}

}  // namespace

void MediaServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (shared_->connections.fetch_add(1) >= kMaxConnections) {
      shared_->connections.fetch_sub(1);
      ::close(client);
      continue;
    }
    try {
      std::thread([client, shared = shared_] {
        serve_connection(client, shared);
        ::close(client);
        shared->connections.fetch_sub(1);
      }).detach();
    } catch (const std::system_error&) {
      shared_->connections.fetch_sub(1);
      ::close(client);
    }
  }
}

}  // namespace pixorra::platform
