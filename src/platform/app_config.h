#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pixorra::platform {

// The application's fixed identity and its one window.
inline constexpr std::string_view kProductName = "Pixorra";
inline constexpr std::string_view kVersion = "0.2.0";
inline constexpr std::string_view kIdentifier = "com.ondrel.pixorra";

struct WindowConfig {
  std::string_view label = "main";
  std::string_view page = "index.html";
  std::string_view title = kProductName;
  int width = 1400;
  int height = 900;
  int min_width = 1100;
  int min_height = 700;
};

// The scheme and origin the embedded page is served from ('self' of the policy).
inline constexpr std::string_view kPageScheme = "pixorra";
inline constexpr std::string_view kPageOrigin = "pixorra://localhost";
// Local files by path, within the asset scope.
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";

// The web services the page's policy may reach, as origins ("https://api.x.ai").
struct ServiceOrigins {
  std::string xai = "https://api.x.ai";
  std::string x_api = "https://api.x.com";
  std::string x_authorize_url = "https://x.com/i/oauth2/authorize";
};

// Whether an origin given from outside may stand in for a service: https, or
// http on a loopback host (the fakes of the tests).
bool is_acceptable_service_origin(std::string_view url);

// The origin ("scheme://host[:port]") of a URL; empty when it has none.
std::string origin_of(std::string_view url);

// The compile-time defaults, each replaced by PIXORRA_XAI_ORIGIN,
// PIXORRA_X_API_ORIGIN, PIXORRA_X_AUTHORIZE_URL when set to an acceptable value.
// An unacceptable value is named in `rejected` and the default kept.
ServiceOrigins service_origins_from_environment(std::vector<std::string>* rejected = nullptr);

// The content security policy of the page: six directives, plus the media
// server's origin (empty when none) in media-src and connect-src.
std::string content_security_policy(const ServiceOrigins& origins, std::string_view media_origin);

// `policy` with `hash_sources` appended to its script-src directive.
std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hash_sources);

}  // namespace pixorra::platform
