#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::http {

// Where the two web services live. Library code takes these as values; only
// the executable reads the overrides from its environment.
struct ServiceOrigins {
  std::string xai = "https://api.x.ai";
  std::string x_api = "https://api.x.com";
  std::string x_authorize_url = "https://x.com/i/oauth2/authorize";
};

// Whether `url` is https, or http to a loopback host (127.0.0.0/8, localhost, [::1]).
bool is_trusted_url(std::string_view url);

// Whether a download may follow a redirect to `url`: an https address whose
// host is neither this machine nor a private, link-local or otherwise
// non-public address (judged by the address as written), or an address of
// `trusted_origin` itself (the configured service origin, which tests point
// at loopback).
bool may_follow_redirect(std::string_view url, std::string_view trusted_origin);

// Whether two absolute addresses share scheme, host and port (default ports
// filled in). False when either does not parse.
bool same_origin(std::string_view a, std::string_view b);

// An origin as given, without a trailing "/", when it is a trusted scheme://host[:port]
// with no user, path, query or fragment; else none.
std::optional<std::string> normalize_origin(std::string_view text);

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The defaults with the overrides PIXORRA_XAI_ORIGIN, PIXORRA_X_API_ORIGIN and
// PIXORRA_X_AUTHORIZE_URL applied; an override that is not trusted (see above;
// the authorisation page may have a path but no query or fragment) fails with
// a text naming the variable. Unset or empty variables keep the default.
Result<ServiceOrigins> service_origins_from(const EnvironmentLookup& lookup);
// The same with the process environment.
Result<ServiceOrigins> service_origins_from_environment();

}  // namespace pixorra::http
