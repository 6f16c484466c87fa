#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "http/service_origins.h"
#include "http/time_limits.h"

namespace pixorra::x_api {

// Where X lives and how long the X operations wait. The defaults are the
// production values; tests point the origins at a fake and shorten the second.
struct XSettings {
  std::string api_origin = "https://api.x.com";
  std::string authorize_url = "https://x.com/i/oauth2/authorize";
  std::string post_origin = "https://x.com";  // public addresses of posts

  std::uint16_t callback_port = 19789;  // 0 picks a free port (tests only)
  int connect_looks = 120;              // one look per second for the browser's redirect
  std::chrono::milliseconds second{1000};
  // One "check_after_secs" from X never makes a single sleep longer than this.
  std::uint64_t max_check_after_secs = 60;

  // The token requests (code exchange, refresh) and the profile lookup of a
  // connect. A refresh holds the refresh lock while it waits.
  http::TimeLimits token_calls{std::chrono::seconds(30), std::chrono::seconds(30)};
  // The profile and the post.
  http::TimeLimits api_calls{std::chrono::seconds(30), std::chrono::seconds(60)};
  // Media upload requests: X may think a while over a FINALIZE or STATUS.
  http::TimeLimits media_calls{std::chrono::seconds(30), std::chrono::seconds(120)};

  static XSettings from_origins(const http::ServiceOrigins &origins) {
    XSettings settings;
    settings.api_origin = origins.x_api;
    settings.authorize_url = origins.x_authorize_url;
    return settings;
  }
};

}  // namespace pixorra::x_api
