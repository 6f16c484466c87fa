/*
 * Lets another process steer a FakeHttpService over HTTP while it runs. The control endpoints are
 * ordinary responders on the same service, so their own requests are recorded too and have to be
 * filtered out of the list. They call back into the service they run on, which works because it
 * holds no lock while a responder runs.
 */
#include "support/fake_control.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "util/encoding.h"

namespace pixorra::testing {
namespace {

constexpr std::string_view kControl = "/__fake/";
constexpr std::string_view kFiles = "/__fake/files/";

Answer script(FakeHttpService& http, const RecordedRequest& request) {
  json::Json command = request.json();
  // Indexing this non-const object adds null for a missing key, so an absent field fails its type
  // check like a wrong one. A body that is not JSON arrives as null and fails the first check.
  if (!command.is_object() || !command["method"].is_string() || !command["path"].is_string() ||
      !command["answers"].is_array() || command["answers"].empty())
    return Answer::text("expected {\"method\",\"path\",\"answers\":[…]}", 400);
  // The whole list is built before the service is touched, so one bad answer leaves the endpoint's
  // earlier script in place.
  std::vector<Answer> answers;
  for (const auto& a : command["answers"]) {
    if (!a.is_object() || (a.contains("delayMs") && !a["delayMs"].is_number_unsigned()))
      return Answer::text("each answer is an object; \"delayMs\" a whole number of milliseconds", 400);
    Answer answer;
    answer.status = a.value("status", 200);
    if (a.contains("bodyBase64")) {
      // "?" is not in the Base64 alphabet; it stands in for a value that is not a string, to send
      // it down the same error path.
      auto bytes = util::base64_decode(a["bodyBase64"].is_string() ? a["bodyBase64"].get<std::string>() : "?");
      if (!bytes) return Answer::text("bodyBase64 is not Base64", 400);
      answer.body = std::move(*bytes);
    } else {
      answer.body = a["body"].is_string() ? a["body"].get<std::string>() : json::dump_compact(a["body"]);
    }
    answer.content_type = a.value("contentType", std::string("application/json"));
    // Capped while still 64 bits wide, since a larger number may not fit an int: 4000000000
    // becomes 600000, ten minutes.
    if (a.contains("delayMs"))
      answer.delay_ms = static_cast<int>(std::min(a["delayMs"].get<std::uint64_t>(), std::uint64_t{600'000}));
    answers.push_back(std::move(answer));
  }
  http.on(command["method"].get<std::string>(), command["path"].get<std::string>(), std::move(answers));
  return Answer::json(json::Json::object());
}

Answer recorded(const FakeHttpService& http) {
  json::Json list = json::Json::array();
  for (const auto& r : http.requests()) {
    if (r.path.starts_with(kControl)) continue;
    json::Json headers = json::Json::object();
    // A header sent more than once keeps only its last value here.
    for (const auto& [name, value] : r.headers) headers[name] = value;
    list.push_back(
        {{"method", r.method}, {"path", r.path}, {"target", r.target}, {"headers", headers}, {"body", r.body}});
  }
  return Answer::json(list);
}

}  // namespace

void add_control_routes(FakeHttpService& http) {
  http.on("POST", "/__fake/script", [&http](const RecordedRequest& r) { return script(http, r); });
  http.on("GET", "/__fake/requests", [&http](const RecordedRequest&) { return recorded(http); });
  http.on("POST", "/__fake/reset", [&http](const RecordedRequest&) {
    http.clear_requests();
    return Answer::json(json::Json::object());
  });
  http.on("PUT", std::string(kFiles) + "*", [&http](const RecordedRequest& r) {
    // "/__fake/files/clip.mp4" loses its 14-character prefix and is served at "/files/clip.mp4". A
    // second upload of the same name replaces the first.
    std::string path = "/files/" + r.path.substr(kFiles.size());
    http.on("GET", path, Answer::bytes(r.body, r.header("Content-Type").value_or("application/octet-stream")));
    return Answer::json({{"url", http.url(path)}});
  });
}

void serve_until_stdin_closes(std::string_view origin) {
  // endl flushes, so a parent reading through a pipe gets the address before the loop below
  // blocks.
  std::cout << origin << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

}  // namespace pixorra::testing
