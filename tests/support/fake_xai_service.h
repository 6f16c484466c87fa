#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http_service.h"

namespace pixorra::testing {

// A stand-in for the xAI service on 127.0.0.1. Out of the box it answers every
// chat with "An improved prompt" and every image request with one small PNG as
// "b64_json"; tests script other answers per endpoint through `http()` or the helpers.
class FakeXaiService {
 public:
  static constexpr std::string_view kChat = "/v1/chat/completions";
  static constexpr std::string_view kImageGenerations = "/v1/images/generations";
  static constexpr std::string_view kImageEdits = "/v1/images/edits";
  static constexpr std::string_view kVideoGenerations = "/v1/videos/generations";
  static constexpr std::string_view kVideoExtensions = "/v1/videos/extensions";
  static constexpr std::string_view kVideoStatus = "/v1/videos/";  // followed by the request id
  static constexpr std::string_view kFiles = "/files/";

  FakeXaiService();

  FakeHttpService& http() { return http_; }
  const FakeHttpService& http() const { return http_; }
  // The origin to configure the client with ("/v1" follows it).
  std::string origin() const { return http_.origin(); }

  // {"id":…,"choices":[{"index":0,"message":{"role":"assistant","content":…}}, …]}
  static json::Json chat_answer(const std::vector<std::string>& contents);
  void answer_chat(Answer answer);
  void answer_chat(const std::vector<std::string>& contents) { answer_chat(Answer::json(chat_answer(contents))); }

  // One entry of an images answer's "data" list.
  static json::Json image_entry(std::optional<std::string> bytes, std::optional<std::string> url = std::nullopt);
  // {"data":[entries…]}
  static json::Json images_answer(const std::vector<json::Json>& entries);
  void answer_image_generations(Answer answer);
  void answer_image_edits(Answer answer);

  void answer_video_generations(Answer answer);
  void answer_video_extensions(Answer answer);
  // {"request_id": id}
  static json::Json video_started(std::string_view request_id);
  // Polls of one request play `answers` in order, the last repeating.
  void answer_video_status(std::string_view request_id, std::vector<Answer> answers);

  // Serves `bytes` at GET /files/<name>; answers the address.
  std::string serve_file(std::string_view name, std::string bytes, std::string content_type);

  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const {
    return http_.requests_to(method, path);
  }

  // Small valid images (8×6 pixels).
  static std::string sample_png();
  static std::string sample_jpeg();

 private:
  FakeHttpService http_;
};

}  // namespace pixorra::testing
