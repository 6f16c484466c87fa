#include "http/request.h"

#include <strings.h>

#include <algorithm>

#include "util/encoding.h"

namespace pixorra::http {

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

Request& Request::header(std::string name, std::string value) {
  headers_.push_back({std::move(name), std::move(value), false});
  return *this;
}

Request& Request::bearer_auth(std::string_view token) {
  headers_.push_back({"Authorization", "Bearer " + std::string(token), true});
  return *this;
}

Request& Request::basic_auth(std::string_view user, std::string_view password) {
  std::string pair = std::string(user) + ":" + std::string(password);
  headers_.push_back({"Authorization", "Basic " + util::base64_encode(pair), true});
  return *this;
}

Request& Request::set_content_type(std::string value) {
  std::erase_if(headers_, [](const Header& h) { return strcasecmp(h.name.c_str(), "Content-Type") == 0; });
  headers_.push_back({"Content-Type", std::move(value), false});
  return *this;
}

Request& Request::json_body(const json::Json& body) {
  body_ = json::dump_compact(body);
  parts_.reset();
  return set_content_type("application/json");
}

Request& Request::form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += '&';
    text += util::percent_encode(name);
    text += '=';
    text += util::percent_encode(value);
  }
  body_ = std::move(text);
  parts_.reset();
  return set_content_type("application/x-www-form-urlencoded");
}

Request& Request::body(std::string bytes, std::string content_type) {
  body_ = std::move(bytes);
  parts_.reset();
  return set_content_type(std::move(content_type));
}

Request& Request::multipart(std::vector<MultipartPart> parts) {
  body_.clear();
  parts_ = std::move(parts);
  // libcurl writes the content type with its boundary.
  std::erase_if(headers_, [](const Header& h) { return strcasecmp(h.name.c_str(), "Content-Type") == 0; });
  return *this;
}

Request& Request::time_limits(TimeLimits limits) {
  limits_ = limits;
  return *this;
}

Request& Request::max_answer_bytes(std::uint64_t bytes) {
  answer_cap_ = bytes;
  return *this;
}

}  // namespace pixorra::http
