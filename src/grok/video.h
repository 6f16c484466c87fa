#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "grok/clip_check.h"
#include "grok/generated_media.h"
#include "grok/video_api.h"
#include "http/client.h"
#include "json/record.h"

// The video pipeline: plan, render (one retry after an expiry), download,
// extend segment by segment, trim to the exact length, thumbnail, final name.
namespace pixorra::grok::video {

// The "options" argument of "generate_video".
struct GenerateVideoOptions {
  std::string prompt;
  std::string aspect_ratio;
  std::uint32_t duration = 0;
  std::string resolution;
  std::optional<std::string> source_image_path;
  std::optional<std::string> user_prompt;
};

// Every extension pass is a paid render: a run never makes more passes than
// twice its planned segments (plus one), whatever the service answers.
std::uint32_t max_extension_passes(std::uint32_t planned_segments);

// The whole run; the files it writes lie in the media directory.
Result<GeneratedMedia> generate_video(const http::Client& client, const VideoService& service, std::string_view key,
                                      const GenerateVideoOptions& options, const OnProgress& on_progress);

// A clip the run keeps, and its length (none without ffmpeg to measure it).
struct SavedClip {
  std::filesystem::path path;
  std::optional<ClipLength> length;
};

// Streams the clip (http/https only, 2xx only, at most the service's clip
// cap) into the media directory as "<id>.mp4". A failed download leaves no
// file, nor does a clip that accept_clip refuses (`reported_seconds` is the
// service's length for it): it fails with a text saying why.
Result<SavedClip> download_and_save(const http::Client& client, const VideoService& service, std::string_view url,
                                    std::optional<double> reported_seconds, std::string_view id);

// Starts an extension and polls it; an expiry is retried once.
Result<VideoResult> start_and_poll_extension(const http::Client& client, const VideoService& service,
                                             std::string_view key, const VideoExtendRequest& request,
                                             const OnProgress& on_progress);

// The length of the run's final clip. A clip in which ffmpeg finds no duration
// (an error page, a broken download) is no video: it is removed and the run fails.
Result<double> probe_final_clip(const std::filesystem::path& path);

// Trims a video that runs more than 0.15 s past the target; answers its whole
// seconds. Fails as probe_final_clip does for a clip ffmpeg cannot read.
Result<std::uint32_t> finalize_duration(const std::filesystem::path& path, std::uint32_t target,
                                        const OnProgress& on_progress);

// Seconds truncated toward zero, saturating at 0 and the 32-bit maximum (NaN gives 0).
std::uint32_t whole_seconds_truncated(double seconds);

}  // namespace pixorra::grok::video

namespace pixorra::json {

template <>
struct RecordTraits<grok::video::GenerateVideoOptions> {
  using T = grok::video::GenerateVideoOptions;
  static constexpr std::string_view name = "GenerateVideoOptions";
  static constexpr auto fields =
      std::make_tuple(field("prompt", &T::prompt), field("aspectRatio", &T::aspect_ratio),
                      field("duration", &T::duration), field("resolution", &T::resolution),
                      field("sourceImagePath", &T::source_image_path), field("userPrompt", &T::user_prompt));
};

}  // namespace pixorra::json
