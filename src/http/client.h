#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "http/request.h"
#include "http/response.h"

namespace pixorra::http {

struct ClientOptions {
  // Limit on establishing a connection; none by default. No other time-out exists.
  std::optional<std::chrono::milliseconds> connect_timeout;
};

// The one HTTP client: libcurl easy handles kept in a pool so that connections
// are reused, http and https only (redirects included, at most 10). Safe to use
// from several threads at once. Nothing it does is logged.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and answers whatever status came back. Fails with
  // AppError::http when nothing could be sent or received, or when a 2xx body
  // broke off; a non-2xx answer whose body broke off comes back with an empty body.
  Result<Response> send(const Request& request) const;

  // GET with no header of ours (never a credential): the whole body of a 2xx
  // answer. Refuses an address that is not http or https and fails on any other status.
  Result<std::string> download(std::string_view url) const;

 private:
  struct Pool;
  ClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace pixorra::http
