// The fake xAI service as a program of its own, for the end-to-end tests that
// drive the real window. It prints its origin ("http://127.0.0.1:PORT") on the
// first line of standard output and serves until standard input closes.
//
// Besides the service's endpoints it answers a small control interface:
//   POST /__fake/script   {"method","path","answers":[{"status","body","contentType","delayMs"}]}
//                          replaces the script of one endpoint (answers play in order, the last repeats;
//                          an answer with "delayMs" is sent that many milliseconds late; "bodyBase64"
//                          in place of "body" carries bytes, a video clip)
//   GET  /__fake/requests  every request received so far (control requests left out)
//   POST /__fake/reset     forgets the requests received so far
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "support/fake_xai_service.h"
#include "util/encoding.h"

using pixorra::json::Json;
using pixorra::testing::Answer;
using pixorra::testing::FakeHttpService;
using pixorra::testing::FakeXaiService;
using pixorra::testing::RecordedRequest;

namespace {

constexpr std::string_view kControl = "/__fake/";

Answer script(FakeHttpService& http, const RecordedRequest& request) {
  Json command = request.json();
  if (!command.is_object() || !command["method"].is_string() || !command["path"].is_string() ||
      !command["answers"].is_array() || command["answers"].empty())
    return Answer::text("expected {\"method\",\"path\",\"answers\":[…]}", 400);
  std::vector<Answer> answers;
  for (const auto& a : command["answers"]) {
    if (!a.is_object() || (a.contains("delayMs") && !a["delayMs"].is_number_unsigned()))
      return Answer::text("each answer is an object; \"delayMs\" a whole number of milliseconds", 400);
    Answer answer;
    answer.status = a.value("status", 200);
    if (a.contains("bodyBase64")) {
      auto bytes = pixorra::util::base64_decode(a["bodyBase64"].get<std::string>());
      if (!bytes) return Answer::text("bodyBase64 is not Base64", 400);
      answer.body = std::move(*bytes);
    } else {
      answer.body = a["body"].is_string() ? a["body"].get<std::string>() : pixorra::json::dump_compact(a["body"]);
    }
    answer.content_type = a.value("contentType", std::string("application/json"));
    if (a.contains("delayMs"))
      answer.delay_ms = static_cast<int>(std::min(a["delayMs"].get<std::uint64_t>(), std::uint64_t{600'000}));
    answers.push_back(std::move(answer));
  }
  http.on(command["method"].get<std::string>(), command["path"].get<std::string>(), std::move(answers));
  return Answer::json(Json::object());
}

Answer recorded(const FakeHttpService& http) {
  Json list = Json::array();
  for (const auto& r : http.requests()) {
    if (r.path.starts_with(kControl)) continue;
    Json headers = Json::object();
    for (const auto& [name, value] : r.headers) headers[name] = value;
    list.push_back(
        {{"method", r.method}, {"path", r.path}, {"target", r.target}, {"headers", headers}, {"body", r.body}});
  }
  return Answer::json(list);
}

}  // namespace

int main() {
  FakeXaiService xai;
  FakeHttpService& http = xai.http();
  http.on("POST", "/__fake/script", [&http](const RecordedRequest& r) { return script(http, r); });
  http.on("GET", "/__fake/requests", [&http](const RecordedRequest&) { return recorded(http); });
  http.on("POST", "/__fake/reset", [&http](const RecordedRequest&) {
    http.clear_requests();
    return Answer::json(Json::object());
  });
  std::cout << xai.origin() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
