#include "http/curl_error.h"

#include <string>

namespace pixorra::http {

AppError curl_error(CURLcode code, std::string_view detail, std::string_view url) {
  std::string reason = detail.empty() ? std::string(curl_easy_strerror(code)) : std::string(detail);
  return AppError::http("error sending request for url (" + std::string(url) + "): " + reason);
}

}  // namespace pixorra::http
