#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.h"
#include "json/json.h"
#include "json/record.h"

namespace pixorra::http {

struct Response {
  long status = 0;
  // In the order received; names as the server wrote them.
  std::vector<std::pair<std::string, std::string>> headers;
  // Empty when the transfer broke after the status of a non-2xx answer arrived:
  // an unreadable error body counts as empty.
  std::string body;

  bool success() const { return status >= 200 && status <= 299; }
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
  // The body as text, each invalid UTF-8 sequence replaced by U+FFFD.
  std::string text() const;
};

// The failure of a response body that is not the expected JSON record.
AppError decode_error(std::string_view reason);

// Reads a 2xx body as record T: duplicate keys are refused, unknown keys ignored.
// A body that is not JSON fails without quoting it (it may hold credentials).
template <typename T>
Result<T> read_json(const Response& response) {
  auto parsed = json::parse_keep_duplicates(response.body);
  if (!parsed) return fail(decode_error("the body is not valid JSON"));
  auto value = json::read_value<T>(*parsed);
  if (!value) return fail(decode_error(value.error()));
  return std::move(*value);
}

// A service's answer as an error quotes it. Services echo what they refused, and an image
// sent as a data URL comes back whole (tens of thousands of characters): each data URL's
// content is cut to its first characters, followed by "… (N characters)".
std::string quoted_answer(std::string_view text);

// AppError::api with `prefix` followed by the body as text (quoted_answer), for a refused request.
AppError refused(std::string_view prefix, const Response& response);

}  // namespace pixorra::http
