#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/service_origins.h"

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

// The origin ("scheme://host[:port]") of a URL; empty when it has none.
std::string origin_of(std::string_view url);

// The content security policy of the page: six directives, plus the media
// server's origin (empty when none) in media-src and connect-src.
std::string content_security_policy(const http::ServiceOrigins& origins, std::string_view media_origin);

// `policy` with `hash_sources` appended to its script-src directive.
std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hash_sources);

}  // namespace pixorra::platform
