#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"

namespace pixorra::testing {

struct RecordedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string content;
};

// One request as the fake service received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<RecordedPart> parts;  // multipart/form-data fields
  int remote_port = 0;              // tells connections apart

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON (key order kept); null when it is not JSON.
  json::Json json() const;
};

// A scripted answer.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Announce a longer body than is sent and drop the connection after `body`.
  bool break_body = false;
  // No length announced and `body` (or filler) repeated for as long as the client reads.
  bool endless = false;
  // Held back this long before it is sent (a slow service).
  int delay_ms = 0;

  static Answer json(const json::Json& body, int status = 200);
  static Answer text(std::string body, int status = 200, std::string content_type = "text/plain");
  static Answer bytes(std::string body, std::string content_type);
};

using Responder = std::function<Answer(const RecordedRequest&)>;

// An HTTP service on 127.0.0.1 at an ephemeral port that records every request
// and plays scripted answers per endpoint. Unscripted requests get 404.
class FakeHttpService {
 public:
  FakeHttpService();
  ~FakeHttpService();
  FakeHttpService(const FakeHttpService&) = delete;
  FakeHttpService& operator=(const FakeHttpService&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  // Scripts METHOD on `path` (a path ending in "*" matches by prefix; the longest
  // script wins). Answers play in order and the last one repeats. Replaces an
  // earlier script of the same endpoint.
  void on(std::string method, std::string path, Answer answer);
  void on(std::string method, std::string path, std::vector<Answer> answers);
  void on(std::string method, std::string path, Responder responder);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  std::size_t count(std::string_view method, std::string_view path) const;
  void clear_requests();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pixorra::testing
