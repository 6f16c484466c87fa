#pragma once

#include <curl/curl.h>

#include <string_view>

#include "error/app_error.h"

namespace pixorra::http {

// A libcurl failure as AppError::http: the URL and libcurl's own description
// (its detailed error buffer when it wrote one). Never carries request headers.
AppError curl_error(CURLcode code, std::string_view detail, std::string_view url);

}  // namespace pixorra::http
