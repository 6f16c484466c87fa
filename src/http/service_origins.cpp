#include "http/service_origins.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace pixorra::http {
namespace {

struct UrlParts {
  std::string scheme, host, path;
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
