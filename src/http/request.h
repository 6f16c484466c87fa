#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/time_limits.h"
#include "json/json.h"

namespace pixorra::http {

enum class Method { Get, Post, Put, Delete };

std::string_view method_name(Method method);

struct Header {
  std::string name;
  std::string value;
  // Credentials: never written to any message or diagnostic output.
  bool sensitive = false;
};

// One part of a multipart/form-data body; a part with a file name is sent as a file.
struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

// One request, built with the chained setters:
//   Request::post(url).bearer_auth(key).json_body(body)
class Request {
 public:
  Request(Method method, std::string url) : method_(method), url_(std::move(url)) {}
  static Request get(std::string url) { return {Method::Get, std::move(url)}; }
  static Request post(std::string url) { return {Method::Post, std::move(url)}; }
  static Request put(std::string url) { return {Method::Put, std::move(url)}; }
  static Request del(std::string url) { return {Method::Delete, std::move(url)}; }

  Request& header(std::string name, std::string value);
  // "Authorization: Bearer <token>", marked sensitive.
  Request& bearer_auth(std::string_view token);
  // "Authorization: Basic base64(user:password)", marked sensitive.
  Request& basic_auth(std::string_view user, std::string_view password);

  // The body as compact JSON text, content type "application/json".
  Request& json_body(const json::Json& body);
  // "k=v&k=v" with every byte outside A-Z a-z 0-9 - . _ ~ percent-encoded,
  // content type "application/x-www-form-urlencoded".
  Request& form_body(const std::vector<std::pair<std::string, std::string>>& fields);
  // Raw bytes with the given content type.
  Request& body(std::string bytes, std::string content_type);
  // multipart/form-data; the boundary and content type are the transport's.
  Request& multipart(std::vector<MultipartPart> parts);
  // This call's own time limits instead of the client's.
  Request& time_limits(TimeLimits limits);
  // This call's own cap on the answer's body instead of the client's: what
  // the call really returns, with a margin.
  Request& max_answer_bytes(std::uint64_t bytes);

  Method method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::vector<Header>& headers() const { return headers_; }
  const std::string& body_bytes() const { return body_; }
  const std::optional<std::vector<MultipartPart>>& multipart_parts() const { return parts_; }
  const std::optional<TimeLimits>& limits() const { return limits_; }
  const std::optional<std::uint64_t>& answer_cap() const { return answer_cap_; }
  // Whether sending it twice does no more than sending it once (every method but POST).
  bool repeatable() const { return method_ != Method::Post; }

 private:
  Request& set_content_type(std::string value);

  Method method_;
  std::string url_;
  std::vector<Header> headers_;
  std::string body_;
  std::optional<std::vector<MultipartPart>> parts_;
  std::optional<TimeLimits> limits_;
  std::optional<std::uint64_t> answer_cap_;
};

}  // namespace pixorra::http
