/*
 * Works on the text of URLs and of the page's content security policy. Origins are cut out of full
 * service URLs, joined into the policy string, and script hashes can be added to that string
 * afterwards.
 */
#include "platform/app_config.h"

namespace pixorra::platform {
namespace {

// The fields are views into the URL given to split_head, so they are valid only as long as that
// text is.
struct UrlHead {
  std::string_view scheme;
  std::string_view host;  // without the port
  std::string_view authority;
};

// Splits "scheme://authority/..." far enough to judge an origin; no user info.
bool split_head(std::string_view url, UrlHead& head) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  head.scheme = url.substr(0, colon);
  std::string_view rest = url.substr(colon + 3);
  head.authority = rest.substr(0, rest.find_first_of("/?#"));
  if (head.authority.empty() || head.authority.find('@') != std::string_view::npos) return false;
  // A bracketed IPv6 host contains colons itself, so it is cut after ']' and not at the first ':':
  // "[::1]:80" gives "[::1]".
  if (head.authority.front() == '[') {
    auto close = head.authority.find(']');
    if (close == std::string_view::npos) return false;
    head.host = head.authority.substr(0, close + 1);
  } else {
    head.host = head.authority.substr(0, head.authority.find(':'));
  }
  return !head.host.empty();
}

}  // namespace

std::string origin_of(std::string_view url) {
  UrlHead head;
  if (!split_head(url, head)) return {};
  return std::string(head.scheme) + "://" + std::string(head.authority);
}

std::string content_security_policy(const http::ServiceOrigins& origins, std::string_view media_origin) {
  // Carries its own leading space, so an empty origin adds nothing to the two directives that use
  // it.
  std::string media = media_origin.empty() ? "" : " " + std::string(media_origin);
  std::string asset = std::string(kAssetScheme) + ": " + std::string(kAssetOrigin);
  std::string policy = "default-src 'self'";
  policy += "; img-src 'self' " + asset + " data: blob:";
  policy += "; media-src 'self' " + asset + media + " blob:";
  policy += "; style-src 'self' 'unsafe-inline'";
  policy += "; script-src 'self' 'unsafe-inline'";
  // The asset scheme and the media server serve the editor's waveform fetch.
  policy += "; connect-src 'self' " + origin_of(origins.xai) + " " + origin_of(origins.x_api) + " " +
            origin_of(origins.x_authorize_url) + " " + std::string(kAssetScheme) + ":" + media;
  return policy;
}

// The hashes go in before the ';' that ends script-src, or at the end of the text if it is the
// last directive: "script-src 'self'; img-src x" with h becomes "script-src 'self' h; img-src x".
// Without that directive a new one is added. Browsers ignore 'unsafe-inline' in a directive that
// holds a hash.
std::string policy_with_script_hashes(std::string_view policy, const std::vector<std::string>& hash_sources) {
  std::string out(policy);
  if (hash_sources.empty()) return out;
  std::string extra;
  for (const auto& source : hash_sources) extra += " " + source;
  auto start = out.find("script-src");
  if (start == std::string::npos) return out + "; script-src 'self'" + extra;
  auto end = out.find(';', start);
  out.insert(end == std::string::npos ? out.size() : end, extra);
  return out;
}

}  // namespace pixorra::platform
