#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "error/app_error.h"
#include "platform/byte_range.h"
#include "platform/path_scope.h"

namespace pixorra::platform {

// The head of one HTTP/1.x request.
struct HttpRequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;

  // The last header of that name (case-insensitive), trimmed.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Parses the text up to and including the blank line; none when malformed.
std::optional<HttpRequestHead> parse_request_head(std::string_view text);

// What the media server answers to one request, decided without touching a socket.
struct MediaAnswer {
  int status = 404;
  std::filesystem::path file;  // set for 200 and 206
  std::uint64_t file_size = 0;
  RangeDecision range;
  std::string_view content_type;
  bool head_only = false;
};

// Only "GET"/"HEAD" of "/TOKEN/<percent-encoded absolute path>" with the right
// token, for a file inside `scope`; a refusal is an empty 403.
MediaAnswer plan_media_answer(const HttpRequestHead& head, std::string_view token, const AssetScope& scope);

// The status line and headers for `answer`. `cors_origin`, when the request's
// Origin is the page's own, is allowed to read the body (the waveform's fetch).
std::string media_response_head(const MediaAnswer& answer, std::string_view cors_origin, bool keep_alive);

// How long and how many: the defaults suit the page; tests shorten them.
struct MediaServerLimits {
  // A connection must send its whole request head within this time.
  std::chrono::milliseconds head_deadline{5000};
  // Connections still sending their first head; past this, the oldest is dropped.
  std::size_t max_pending = 64;
  // Connections that proved the token and are being served.
  int max_serving = 32;
};

// Serves local video and audio to the page's media elements, which cannot load
// custom schemes: 127.0.0.1 only, an ephemeral port, a random token of 192 bits
// in every path, the asset scope, and byte ranges for seeking.
class MediaServer {
 public:
  // Called on a connection's thread after each piece of a body (at most
  // kBodyPiece bytes) has gone out; it may block to let the page catch up.
  using Pace = std::function<void(std::size_t sent)>;
  static constexpr std::size_t kBodyPiece = 64 * 1024;

  // Binds and starts accepting. `page_origin` is the origin whose fetches may read answers.
  static Result<std::unique_ptr<MediaServer>> start(AssetScope scope, std::string page_origin,
                                                    MediaServerLimits limits = {}, Pace pace = {});
  ~MediaServer();

  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // "http://127.0.0.1:PORT/TOKEN/": a path's percent-encoded form follows.
  std::string base_url() const;

  struct Shared;

 private:
  MediaServer() = default;
  void accept_loop();
  // Serves a connection whose first head is complete on a thread of its own.
  void hand_over(int fd, std::string buffer);

  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::shared_ptr<Shared> shared_;
  std::thread acceptor_;
};

}  // namespace pixorra::platform
