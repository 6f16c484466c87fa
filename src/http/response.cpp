#include "http/response.h"

#include <strings.h>

#include "util/text.h"

namespace pixorra::http {

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

std::string Response::text() const {
  return util::utf8_lossy(body);
}

AppError decode_error(std::string_view reason) {
  return AppError::http("error decoding response body: " + std::string(reason));
}

AppError refused(std::string_view prefix, const Response& response) {
  return AppError::api(std::string(prefix) + response.text());
}

}  // namespace pixorra::http
