#include "http/service_origins.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace pixorra::http {
namespace {

struct UrlParts {
  std::string scheme, host, port, path;
  bool has_user = false, has_query = false, has_fragment = false;
};

std::optional<std::string> get_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::optional<UrlParts> parse(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  std::string copy(text);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  parts.scheme = get_part(url.get(), CURLUPART_SCHEME).value_or("");
  parts.host = get_part(url.get(), CURLUPART_HOST).value_or("");
  char* port = nullptr;
  if (curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) {
    parts.port = port;
    curl_free(port);
  }
  parts.path = get_part(url.get(), CURLUPART_PATH).value_or("/");
  parts.has_user = get_part(url.get(), CURLUPART_USER) || get_part(url.get(), CURLUPART_PASSWORD);
  parts.has_query = get_part(url.get(), CURLUPART_QUERY).has_value();
  parts.has_fragment = get_part(url.get(), CURLUPART_FRAGMENT).has_value();
  return parts;
}

bool is_loopback_host(std::string_view host) {
  if (strcasecmp(std::string(host).c_str(), "localhost") == 0 || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  return std::ranges::count(host, '.') == 3 &&
         std::ranges::all_of(host, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

bool is_trusted(const UrlParts& parts) {
  if (parts.has_user || parts.host.empty()) return false;
  if (strcasecmp(parts.scheme.c_str(), "https") == 0) return true;
  return strcasecmp(parts.scheme.c_str(), "http") == 0 && is_loopback_host(parts.host);
}

// 0/8, 10/8, 100.64/10 (shared), 127/8, 169.254/16, 172.16/12, 192.168/16,
// 198.18/15 (benchmarking) and everything from 224 up (multicast, reserved).
bool is_non_public_ipv4(std::uint32_t address) {
  auto in = [address](std::uint32_t network, int bits) { return (address >> (32 - bits)) == (network >> (32 - bits)); };
  return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) || in(0xA9FE0000, 16) ||
         in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xC6120000, 15) || address >= 0xE0000000;
}

// Unspecified, loopback, unique-local (fc00::/7), link-local (fe80::/10),
// multicast, and IPv4-mapped forms of the non-public IPv4 addresses.
bool is_non_public_ipv6(const std::array<unsigned char, 16>& a) {
  static constexpr std::array<unsigned char, 16> kUnspecified{},
      kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (a == kUnspecified || a == kLoopback) return true;
  if ((a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) || a[0] == 0xFF) return true;
  bool mapped =
      std::all_of(a.begin(), a.begin() + 10, [](unsigned char b) { return b == 0; }) && a[10] == 0xFF && a[11] == 0xFF;
  return mapped && is_non_public_ipv4(std::uint32_t{a[12]} << 24 | std::uint32_t{a[13]} << 16 |
                                      std::uint32_t{a[14]} << 8 | std::uint32_t{a[15]});
}

// This machine by name, or an address literal that is not public.
bool is_non_public_host(std::string host) {
  while (host.ends_with('.')) host.pop_back();
  std::ranges::transform(host, host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return is_non_public_ipv4(ntohl(v4.s_addr));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    std::array<unsigned char, 16> v6{};
    std::string inner = host.substr(1, host.size() - 2);
    if (::inet_pton(AF_INET6, inner.c_str(), v6.data()) == 1) return is_non_public_ipv6(v6);
    return true;  // an address form this check cannot read
  }
  return false;
}

bool same_origin(const UrlParts& a, const UrlParts& b) {
  return strcasecmp(a.scheme.c_str(), b.scheme.c_str()) == 0 && strcasecmp(a.host.c_str(), b.host.c_str()) == 0 &&
         a.port == b.port;
}

std::optional<std::string> normalize_page_url(std::string_view text) {
  auto parts = parse(text);
  if (!parts || !is_trusted(*parts) || parts->has_query || parts->has_fragment) return std::nullopt;
  return std::string(text);
}

}  // namespace

bool is_trusted_url(std::string_view url) {
  auto parts = parse(url);
  return parts && is_trusted(*parts);
}

bool may_follow_redirect(std::string_view url, std::string_view trusted_origin) {
  auto parts = parse(url);
  if (!parts || parts->has_user || parts->host.empty()) return false;
  if (auto trusted = parse(trusted_origin); trusted && !trusted->host.empty() && same_origin(*parts, *trusted)) {
    return true;
  }
  return strcasecmp(parts->scheme.c_str(), "https") == 0 && !is_non_public_host(parts->host);
}

bool same_origin(std::string_view a, std::string_view b) {
  auto first = parse(a);
  auto second = parse(b);
  return first && second && !first->host.empty() && same_origin(*first, *second);
}

std::optional<std::string> normalize_origin(std::string_view text) {
  auto parts = parse(text);
  if (!parts || !is_trusted(*parts) || parts->has_query || parts->has_fragment || parts->path != "/")
    return std::nullopt;
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

Result<ServiceOrigins> service_origins_from(const EnvironmentLookup& lookup) {
  ServiceOrigins origins;
  struct Override {
    const char* variable;
    std::string* target;
    std::optional<std::string> (*check)(std::string_view);
    const char* expected;
  };
  const Override overrides[] = {
      {"PIXORRA_XAI_ORIGIN", &origins.xai, normalize_origin, "an https origin or a loopback http origin"},
      {"PIXORRA_X_API_ORIGIN", &origins.x_api, normalize_origin, "an https origin or a loopback http origin"},
      {"PIXORRA_X_AUTHORIZE_URL", &origins.x_authorize_url, normalize_page_url,
       "an https address or a loopback http address, without query or fragment"},
  };
  for (const auto& entry : overrides) {
    auto value = lookup(entry.variable);
    if (!value || value->empty()) continue;
    auto checked = entry.check(*value);
    if (!checked) return fail(AppError::other(std::string(entry.variable) + " must be " + entry.expected));
    *entry.target = std::move(*checked);
  }
  return origins;
}

Result<ServiceOrigins> service_origins_from_environment() {
  return service_origins_from([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace pixorra::http
