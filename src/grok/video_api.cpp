#include "grok/video_api.h"

#include <fmt/format.h>

#include <thread>

#include "http/response.h"
#include "util/encoding.h"

namespace pixorra::grok::video {
namespace {

Result<std::string> start(const http::Client& client, const VideoService& service, const std::string& url,
                          std::string_view key, const json::Json& body, std::string_view refusal_prefix) {
  auto response = TRY(client.send(http::Request::post(url)
                                      .bearer_auth(key)
                                      .json_body(body)
                                      .time_limits(service.limits.video)
                                      .max_answer_bytes(service.limits.max_video_answer_bytes)));
  if (!response.success()) return fail(AppError::api(format_api_error(refusal_prefix, response.text())));
  return TRY(http::read_json<VideoStartResponse>(response)).request_id;
}

}  // namespace

json::Json render_body(const VideoGenerateRequest& request) {
  auto body = json::write_value(request);
  if (!request.image) body.erase("image");
  return body;
}

std::string format_api_error(std::string_view prefix, std::string_view body) {
  auto parsed = json::Json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    for (const char* member : {"error", "detail"}) {
      auto found = parsed.find(member);
      if (found != parsed.end() && found->is_string()) {
        return fmt::format("{}: {}", prefix, http::quoted_answer(found->get_ref<const std::string&>()));
      }
    }
  }
  return fmt::format("{}: {}", prefix, http::quoted_answer(body));
}

Result<std::string> start_render(const http::Client& client, const VideoService& service, std::string_view key,
                                 const VideoGenerateRequest& request) {
  return start(client, service, service.base + "/videos/generations", key, render_body(request),
               "Video generation start failed");
}

Result<std::string> start_extension(const http::Client& client, const VideoService& service, std::string_view key,
                                    const VideoExtendRequest& request) {
  return start(client, service, service.base + "/videos/extensions", key, json::write_value(request),
               "Video extension start failed");
}

std::string pending_progress_text(std::string_view status, std::optional<std::uint32_t> progress, std::uint32_t poll) {
  const std::uint32_t minutes = static_cast<std::uint32_t>(static_cast<std::uint64_t>(poll) * 5 / 60);
  const bool known = status == "pending" || status == "processing" || status == "in_progress";
  if (known) {
    if (progress) return fmt::format("Rendering\u2026 {}% ({} min elapsed)", *progress, minutes);
    return fmt::format("Still rendering\u2026 ({} min elapsed)", minutes);
  }
  if (progress) return fmt::format("Rendering ({})\u2026 {}% ({} min)", status, *progress, minutes);
  return fmt::format("Still rendering ({})\u2026 ({} min elapsed)", status, minutes);
}

Result<VideoResult> poll_video(const http::Client& client, const VideoService& service, std::string_view key,
                               std::string_view request_id, const OnProgress& on_progress) {
  on_progress("Rendering video\u2026 (this may take several minutes)");
  // The id is the service's text: one path segment, whatever it holds.
  const std::string url = service.base + "/videos/" + util::percent_encode(request_id);
  for (std::uint32_t poll = 0; poll < service.max_polls; ++poll) {
    if (poll > 0) std::this_thread::sleep_for(service.poll_interval);
    auto response = TRY(client.send(http::Request::get(url)
                                        .bearer_auth(key)
                                        .time_limits(service.limits.video)
                                        .max_answer_bytes(service.limits.max_video_answer_bytes)));
    if (!response.success()) return fail(http::refused("Video poll failed: ", response));
    auto answer = TRY(http::read_json<VideoPollResponse>(response));
    if (answer.status == "done") {
      if (!answer.video) return fail(AppError::api("Video ready but no URL returned"));
      return std::move(*answer.video);
    }
    if (answer.status == "failed") {
      if (!answer.error) return fail(AppError::api("Video generation failed"));
      return fail(AppError::api(
          http::quoted_answer(answer.error->code.value_or("") + ": " + answer.error->message.value_or(""))));
    }
    if (answer.status == "expired") {
      return fail(AppError::api(
          "Video generation expired on xAI (server timed out after ~5 min). Click Generate again \u2014 the app "
          "will auto-retry once."));
    }
    on_progress(pending_progress_text(answer.status, answer.progress, poll));
  }
  return fail(AppError::api("Video generation timed out \u2014 try a shorter duration"));
}

bool is_expiry(const AppError& error) {
  return error.kind() == ErrorKind::Api && error.message().find("expired") != std::string::npos;
}

}  // namespace pixorra::grok::video
