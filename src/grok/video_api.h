#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "grok/xai_limits.h"
#include "http/client.h"
#include "json/record.h"

// The wire side of video generation: render and extension starts, status polls.
namespace pixorra::grok::video {

// A data URL ("data:<mime>;base64,<bytes>") of an image or a clip.
struct VideoImageRef {
  std::string url;
};

struct VideoGenerateRequest {
  std::string model = "grok-imagine-video";
  std::string prompt;
  std::uint8_t duration = 0;
  std::string aspect_ratio;
  std::string resolution;
  std::optional<VideoImageRef> image;  // left out of the body when none
};

struct VideoExtendRequest {
  std::string model = "grok-imagine-video";
  std::string prompt;
  std::uint8_t duration = 0;
  VideoImageRef video;
};

struct VideoStartResponse {
  std::string request_id;
};

struct VideoResult {
  std::string url;
  std::optional<double> duration;
};

struct VideoError {
  std::optional<std::string> code;
  std::optional<std::string> message;
};

struct VideoPollResponse {
  std::string status;
  std::optional<VideoResult> video;
  std::optional<VideoError> error;
  std::optional<std::uint32_t> progress;
};

using OnProgress = std::function<void(std::string_view text)>;

// Where and how often a render is polled, and the limits of a run's calls.
// Production values by default; tests shorten them.
struct VideoService {
  std::string base;  // the xAI origin followed by "/v1"
  std::chrono::milliseconds poll_interval{5000};
  std::uint32_t max_polls = 240;
  std::string origin;  // the xAI origin: a clip's redirect may lead back to it
  XaiLimits limits;
};

// The JSON body of a render start; "image" is left out when there is none.
json::Json render_body(const VideoGenerateRequest& request);

// "prefix: <error>" or "prefix: <detail>" when the body is a JSON object with
// such a text member, else "prefix: <body as received>"; a data URL in either is
// quoted short (http::quoted_answer).
std::string format_api_error(std::string_view prefix, std::string_view body);

// POST /videos/generations; answers the request id.
Result<std::string> start_render(const http::Client& client, const VideoService& service, std::string_view key,
                                 const VideoGenerateRequest& request);

// POST /videos/extensions; answers the request id.
Result<std::string> start_extension(const http::Client& client, const VideoService& service, std::string_view key,
                                    const VideoExtendRequest& request);

// Polls GET /videos/<id> until the render ends, reporting progress texts.
Result<VideoResult> poll_video(const http::Client& client, const VideoService& service, std::string_view key,
                               std::string_view request_id, const OnProgress& on_progress);

// The progress text of a render still under way, after poll number `poll` (from 0).
// Minutes are counted from the poll number (five seconds a poll), not from a clock.
std::string pending_progress_text(std::string_view status, std::optional<std::uint32_t> progress, std::uint32_t poll);

// Whether a failure is the service's expiry, which is retried once.
bool is_expiry(const AppError& error);

}  // namespace pixorra::grok::video

namespace pixorra::json {

template <>
struct RecordTraits<grok::video::VideoImageRef> {
  using T = grok::video::VideoImageRef;
  static constexpr std::string_view name = "VideoImageRef";
  static constexpr auto fields = std::make_tuple(field("url", &T::url));
};

template <>
struct RecordTraits<grok::video::VideoGenerateRequest> {
  using T = grok::video::VideoGenerateRequest;
  static constexpr std::string_view name = "VideoGenerateRequest";
  static constexpr auto fields = std::make_tuple(
      field("model", &T::model), field("prompt", &T::prompt), field("duration", &T::duration),
      field("aspect_ratio", &T::aspect_ratio), field("resolution", &T::resolution), field("image", &T::image));
};

template <>
struct RecordTraits<grok::video::VideoExtendRequest> {
  using T = grok::video::VideoExtendRequest;
  static constexpr std::string_view name = "VideoExtendRequest";
  static constexpr auto fields = std::make_tuple(field("model", &T::model), field("prompt", &T::prompt),
                                                 field("duration", &T::duration), field("video", &T::video));
};

template <>
struct RecordTraits<grok::video::VideoStartResponse> {
  using T = grok::video::VideoStartResponse;
  static constexpr std::string_view name = "VideoStartResponse";
  static constexpr auto fields = std::make_tuple(field("request_id", &T::request_id));
};

template <>
struct RecordTraits<grok::video::VideoResult> {
  using T = grok::video::VideoResult;
  static constexpr std::string_view name = "VideoResult";
  static constexpr auto fields = std::make_tuple(field("url", &T::url), field("duration", &T::duration));
};

template <>
struct RecordTraits<grok::video::VideoError> {
  using T = grok::video::VideoError;
  static constexpr std::string_view name = "VideoError";
  static constexpr auto fields = std::make_tuple(field("code", &T::code), field("message", &T::message));
};

template <>
struct RecordTraits<grok::video::VideoPollResponse> {
  using T = grok::video::VideoPollResponse;
  static constexpr std::string_view name = "VideoPollResponse";
  static constexpr auto fields = std::make_tuple(field("status", &T::status), field("video", &T::video),
                                                 field("error", &T::error), field("progress", &T::progress));
};

}  // namespace pixorra::json
