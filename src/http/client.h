#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "http/request.h"
#include "http/response.h"
#include "http/time_limits.h"

namespace pixorra::http {

struct ClientOptions {
  // The limits of a request that brings none of its own.
  TimeLimits limits;
  // An answer whose body grows past this ends the call: answers are held in
  // memory. Most answers are small JSON records; a call that returns more sets
  // its own cap on the request (a chat), or streams it (images in Base64).
  std::uint64_t max_answer_bytes = std::uint64_t{1} << 20;
};

// Where a streamed body goes, piece by piece. It runs inside the transfer: it
// must not throw, and answering false ends the call.
using BodySink = std::function<bool(std::string_view piece)>;

struct DownloadOptions {
  TimeLimits limits;
  // A body past this size ends the download (a longer Content-Length ends it at once).
  std::uint64_t max_bytes = 0;
  // Besides https addresses outside this machine and its network, the one
  // origin a redirect may lead to: the service's own, as configured.
  std::string trusted_origin;
};

// The one HTTP client: libcurl easy handles kept in a pool so that connections
// are reused, http and https only. A call to a service is redirected only
// within its origin (at most 10 times): it carries the service's credentials
// and its answer is read as the service's. Every call
// has a connect time-out and a stall limit. A request that is not safe to
// repeat goes out on a fresh connection, so libcurl never sends it a second
// time when a reused connection turns out dead. Safe to use from several
// threads at once. Nothing it does is logged.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and answers whatever status came back. Fails with
  // AppError::http when nothing could be sent or received, when a 2xx body
  // broke off, or at a redirect to another origin (naming it); a non-2xx
  // answer whose body broke off comes back with an empty body.
  Result<Response> send(const Request& request) const;
  // The same, but a 2xx body goes to `sink` as it arrives, up to the
  // request's cap, and is not held: the answer's body is empty. Any other
  // answer's body is held as send() holds it, up to the client's own cap.
  Result<Response> send(const Request& request, const BodySink& sink) const;

  // GET with no header of ours (never a credential), the 2xx body streamed to
  // `sink`. Refuses an address, or a redirect, that `may_follow_redirect`
  // refuses, and any other status.
  Result<void> download(std::string_view url, const DownloadOptions& options, const BodySink& sink) const;

 private:
  struct Pool;
  Result<Response> exchange(const Request& request, const BodySink* sink) const;
  // One exchange with `url` by `method`; `location` is set to a redirect's target.
  Result<Response> perform(const Request& request, const std::string& url, Method method, const BodySink* sink,
                           std::string& location) const;
  ClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace pixorra::http
