#include "http/response.h"

#include <strings.h>

#include <cctype>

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

namespace {

// How much of a data URL's content is quoted, and from what length on it is cut at all.
constexpr std::size_t kQuotedUnits = 32;
constexpr std::size_t kLongestWhole = 64;
// A media type with its parameters ("image/png;base64") is far shorter than this.
constexpr std::size_t kLongestType = 200;

bool is_type_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$&^_.+-/;=").contains(c);
}

// Base64 and percent-encoded text; a JSON writer may escape each "/" as "\/".
bool is_content_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("+/=%-_.~").contains(c);
}

// The length of a content unit at `at` (1, or 2 for an escaped slash), 0 where the content ends.
std::size_t content_unit(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  if (is_content_char(text[at])) return 1;
  return text.substr(at).starts_with("\\/") ? 2 : 0;
}

}  // namespace

std::string quoted_answer(std::string_view text) {
  static constexpr std::string_view kScheme = "data:";
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(kScheme); at != std::string_view::npos; at = text.find(kScheme, at)) {
    std::size_t comma = at + kScheme.size();
    while (comma < text.size() && comma - at <= kLongestType && is_type_char(text[comma])) ++comma;
    if (comma >= text.size() || text[comma] != ',') {
      at += kScheme.size();
      continue;
    }
    const std::size_t start = comma + 1;
    std::size_t end = start;
    std::size_t kept = start;
    std::size_t units = 0;
    for (std::size_t unit = content_unit(text, end); unit != 0; unit = content_unit(text, end)) {
      end += unit;
      if (++units == kQuotedUnits) kept = end;
    }
    if (end - start > kLongestWhole) {
      out.append(text.substr(copied, kept - copied));
      out += "\u2026 (" + std::to_string(end - start) + " characters)";
      copied = end;
    }
    at = end;
  }
  out.append(text.substr(copied));
  return out;
}

AppError refused(std::string_view prefix, const Response& response) {
  return AppError::api(std::string(prefix) + quoted_answer(response.text()));
}

}  // namespace pixorra::http
