/*
 * Scripts a local HTTP service with answers shaped like those of the xAI API. Static builders make
 * the JSON bodies, and the answer_ methods register an answer for a method and path on http_, so a
 * test usually builds a body and then registers it. The constructor does this for chat and both
 * image endpoints; video endpoints and files have no answer until a test adds one.
 */
#include "support/fake_xai_service.h"

#include "util/encoding.h"

namespace pixorra::testing {
namespace {

// value() throws when the text does not decode, so a damaged sample fails at once instead of
// yielding wrong bytes.
std::string decode_base64(std::string_view text) {
  return util::base64_decode(text).value();
}

}  // namespace

FakeXaiService::FakeXaiService() {
  answer_chat({"An improved prompt"});
  json::Json images = images_answer({image_entry(sample_png())});
  answer_image_generations(Answer::json(images));
  answer_image_edits(Answer::json(images));
}

// Makes one choice per content, indexed from 0: two contents give choices 0 and 1, and an empty
// list gives an empty "choices" array.
json::Json FakeXaiService::chat_answer(const std::vector<std::string>& contents) {
  json::Json choices = json::Json::array();
  for (std::size_t i = 0; i < contents.size(); ++i) {
    choices.push_back({{"index", i},
                       {"message", {{"role", "assistant"}, {"content", contents[i]}, {"refusal", nullptr}}},
                       {"finish_reason", "stop"}});
  }
  return {{"id", "chatcmpl-fake"}, {"object", "chat.completion"}, {"model", "grok-3-fast"}, {"choices", choices}};
}

void FakeXaiService::answer_chat(Answer answer) {
  http_.on("POST", std::string(kChat), std::move(answer));
}

// An absent argument leaves its key out rather than writing null, so an entry can carry an
// address, Base64 bytes, both or neither.
json::Json FakeXaiService::image_entry(std::optional<std::string> bytes, std::optional<std::string> url) {
  json::Json entry = json::Json::object();
  if (url) entry["url"] = *url;
  if (bytes) entry["b64_json"] = util::base64_encode(*bytes);
  entry["revised_prompt"] = "";
  return entry;
}

json::Json FakeXaiService::images_answer(const std::vector<json::Json>& entries) {
  json::Json data = json::Json::array();
  for (const auto& e : entries) data.push_back(e);
  return {{"data", data}};
}

void FakeXaiService::answer_image_generations(Answer answer) {
  http_.on("POST", std::string(kImageGenerations), std::move(answer));
}

void FakeXaiService::answer_image_edits(Answer answer) {
  http_.on("POST", std::string(kImageEdits), std::move(answer));
}

void FakeXaiService::answer_video_generations(Answer answer) {
  http_.on("POST", std::string(kVideoGenerations), std::move(answer));
}

void FakeXaiService::answer_video_extensions(Answer answer) {
  http_.on("POST", std::string(kVideoExtensions), std::move(answer));
}

json::Json FakeXaiService::video_started(std::string_view request_id) {
  return {{"request_id", request_id}};
}

// The id is appended to the path prefix, so "abc" is polled at /v1/videos/abc and each request id
// has its own list of answers.
void FakeXaiService::answer_video_status(std::string_view request_id, std::vector<Answer> answers) {
  http_.on("GET", std::string(kVideoStatus) + std::string(request_id), std::move(answers));
}

// The name goes into the path unescaped, so it has to be fit for a URL as it stands.
std::string FakeXaiService::serve_file(std::string_view name, std::string bytes, std::string content_type) {
  std::string path = std::string(kFiles) + std::string(name);
  http_.on("GET", path, Answer::bytes(std::move(bytes), std::move(content_type)));
  return http_.url(path);
}

std::string FakeXaiService::sample_png() {
  return decode_base64(
      "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAGCAIAAABxZ0isAAAACXBIWXMAAAABAAAAAQBPJcTWAAAAEklEQVR4nGP4y8CAFWEXpZMEABaoL3FV"
      "Ym2GAAAAAElFTkSuQmCC");
}

std::string FakeXaiService::sample_jpeg() {
  return decode_base64(
      "/9j/4AAQSkZJRgABAgAAAQABAAD//gAQTGF2YzU5LjM3LjEwMAD/2wBDAAgEBAQEBAUFBQUFBQYGBgYGBgYGBgYGBgYHBwcICAgHBwcGBgcH"
      "CAgICAkJCQgICAgJCQoKCgwMCwsODg4RERT/xABMAAEBAAAAAAAAAAAAAAAAAAAABwEBAQAAAAAAAAAAAAAAAAAABQcQAQAAAAAAAAAAAAAA"
      "AAAAAAARAQAAAAAAAAAAAAAAAAAAAAD/wAARCAAGAAgDASIAAhEAAxEA/9oADAMBAAIRAxEAPwCOAL+Lf//Z");
}

}  // namespace pixorra::testing
