#include "grok/video.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "error/conversions.h"
#include "ffmpeg/locate.h"
#include "ffmpeg/mp4_layout.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/video_frame.h"
#include "grok/media_download.h"
#include "grok/video_prompt.h"
#include "storage/media.h"
#include "util/encoding.h"
#include "util/random.h"
#include "util/text.h"

namespace pixorra::grok::video {
namespace {

namespace fs = std::filesystem;
using video_prompt::VideoPlanStrategy;

http::DownloadOptions clip_download(const VideoService& service) {
  return {service.limits.video, service.limits.max_clip_bytes, service.origin};
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

constexpr std::string_view kNoVideo =
    "The downloaded video could not be read \u2014 ffmpeg found no video in it. Nothing was saved.";

// Whether the picture the user would see runs the clip's length: its first
// frame decodes, and so do its last ones, ending within a second of what the
// service reported (or of what the file itself declares when it reported
// nothing). A clip cut short or damaged after its start ends early or decodes
// nothing at its end; each failure says which.
Result<void> judge_picture(const fs::path& clip, std::optional<double> reported) {
  const auto ends = TRY(ffmpeg::picture_ends(clip, reported));
  if (!ends.first_frame) return fail(AppError::other(std::string(kNoVideo)));
  const double expected = reported.value_or(ends.declared_seconds);
  const std::string told =
      fmt::format("{} {:.1f} s", reported ? "the service reported" : "the file declares", expected);
  if (!ends.stops_at) {
    return fail(AppError::other(fmt::format(
        "The downloaded video is damaged or incomplete \u2014 its picture does not decode near its end ({}). "
        "Nothing was saved.",
        told)));
  }
  if (*ends.stops_at < expected - 1.0) {
    return fail(AppError::other(fmt::format(
        "The downloaded video is incomplete \u2014 its picture stops at {:.1f} s, but {}. Nothing was saved.",
        *ends.stops_at, told)));
  }
  if (*ends.stops_at > expected + 1.0) {
    return fail(
        AppError::other(fmt::format("The downloaded video is not the one described \u2014 its picture runs past {:.1f} "
                                    "s, but {}. Nothing was saved.",
                                    *ends.stops_at, told)));
  }
  return {};
}

// A clip is kept only when it is whole and its picture decodes from its start
// to the length reported for it: sound alone, a page, or a clip cut short or
// damaged is no generated video. The checks are cheap (a few box headers, the
// first frame and the last seconds), not a decode of the whole file. Without
// ffmpeg only the layout can be judged. A clip that fails is removed.
Result<void> accept_clip(const fs::path& clip, std::optional<double> reported) {
  auto judged = [&]() -> Result<void> {
    if (TRY(ffmpeg::mp4_breaks_off(clip))) {
      return fail(AppError::other(
          "The downloaded video is incomplete \u2014 it breaks off before its end. Nothing was saved."));
    }
    if (!ffmpeg::find_ffmpeg()) return {};
    return judge_picture(clip, reported);
  }();
  if (!judged) remove_quietly(clip);
  return judged;
}

// Streams a clip of the service into `path` and keeps it only when accept_clip does.
Result<void> download_clip(const http::Client& client, const VideoService& service, std::string_view url,
                           std::optional<double> reported, const fs::path& path) {
  TRY(download_to_file(client, url, clip_download(service), path));
  return accept_clip(path, reported);
}

// Runs `attempt` once more after an expiry; a second expiry fails with `twice`.
template <typename Attempt>
Result<VideoResult> with_one_retry(const Attempt& attempt, const OnProgress& on_progress, std::string_view retry_text,
                                   std::string_view twice) {
  auto first = attempt();
  if (first || !is_expiry(first.error())) return first;
  on_progress(retry_text);
  auto second = attempt();
  if (!second && is_expiry(second.error())) return fail(AppError::api(std::string(twice)));
  return second;
}

std::uint32_t round_half_away(double seconds) {
  double rounded = std::round(seconds);
  if (!(rounded >= 1.0)) return 1;
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

struct Run {
  const http::Client& client;
  const VideoService& service;
  std::string_view key;
  const OnProgress& on_progress;
  const video_prompt::VideoPromptPlan& plan;
  std::string id;
};

// Lengthens the current file segment by segment until it is less than two
// seconds short of the target.
Result<fs::path> extend(const Run& run, fs::path current, std::uint32_t& current_seconds) {
  const fs::path dir = current.parent_path();
  if (dir.empty()) return fail(AppError::other("Invalid video path"));
  const std::uint32_t target = run.plan.target_seconds;
  const std::uint32_t max_passes = max_extension_passes(run.plan.segment_count);
  std::uint32_t part = 1;
  for (;;) {
    const std::uint32_t remaining = current_seconds >= target ? 0 : target - current_seconds;
    if (remaining < 2) return current;
    if (part - 1 >= max_passes) {
      return fail(AppError::other(fmt::format(
          "Video extension stopped after {} segments without reaching {}s \u2014 try a shorter target duration.",
          part - 1, target)));
    }
    const std::uint32_t add = std::min<std::uint32_t>(remaining, 10);
    ++part;
    run.on_progress(fmt::format("Extending segment {}/{} (+{}s)\u2026", part, run.plan.segment_count, add));
    const std::string prompt =
        clamp_prompt(video_prompt::build_extension_prompt(run.plan.user_prompt, target, part, run.plan.segment_count));

    const double length = TRY(ffmpeg::probe_duration(current));
    const double tail = std::min(length, 15.0);
    const double start = std::max(length - tail, 0.0);
    if (tail < 1.0) return current;

    const fs::path tail_path = dir / fmt::format("{}_tail_{}.mp4", run.id, part);
    TRY(ffmpeg::extract_tail(current, tail_path, tail));
    run.on_progress(fmt::format("Uploading {:.0f}s tail for extension (+{}s)\u2026", std::nearbyint(tail), add));
    auto tail_url = storage::file_as_data_url(tail_path);
    remove_quietly(tail_path);
    if (!tail_url) return fail(tail_url.error());

    VideoExtendRequest request;
    request.prompt = prompt;
    request.duration = static_cast<std::uint8_t>(add);
    request.video.url = std::move(*tail_url);
    auto result = TRY(start_and_poll_extension(run.client, run.service, run.key, request, run.on_progress));

    run.on_progress("Downloading extended segment\u2026");
    const fs::path continuation = dir / fmt::format("{}_ext_{}.mp4", run.id, part);
    TRY(download_clip(run.client, run.service, result.url, result.duration, continuation));

    if (start > 0.5) {
      run.on_progress("Stitching extended segment\u2026");
      const fs::path prefix = dir / fmt::format("{}_prefix_{}.mp4", run.id, part);
      TRY(ffmpeg::extract_prefix(current, prefix, start));
      const fs::path stitched = dir / fmt::format("{}_stitched_{}.mp4", run.id, part);
      TRY(ffmpeg::stitch_videos({prefix, continuation}, stitched));
      remove_quietly(current);
      remove_quietly(prefix);
      remove_quietly(continuation);
      current = stitched;
    } else {
      remove_quietly(current);
      current = continuation;
    }
    const double new_length = TRY(ffmpeg::probe_duration(current));
    // A pass that does not lengthen the video would repeat for ever, each a paid render.
    if (!(new_length > length + 0.5)) {
      return fail(AppError::other(fmt::format(
          "Video extension stopped \u2014 segment {} did not lengthen the video ({:.1f}s before, {:.1f}s after).", part,
          length, new_length)));
    }
    current_seconds = std::max<std::uint32_t>(whole_seconds_truncated(new_length), 1);
  }
}

}  // namespace

std::uint32_t max_extension_passes(std::uint32_t planned_segments) {
  return 2 * planned_segments + 1;
}

std::uint32_t whole_seconds_truncated(double seconds) {
  if (!(seconds > 0)) return 0;  // negative and NaN
  if (seconds >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(seconds);
}

Result<fs::path> download_and_save(const http::Client& client, const VideoService& service, std::string_view url,
                                   std::optional<double> reported_seconds, std::string_view id) {
  auto path = TRY(storage::media_file_path(std::string(id) + ".mp4"));
  TRY(download_clip(client, service, url, reported_seconds, path));
  return path;
}

Result<VideoResult> start_and_poll_extension(const http::Client& client, const VideoService& service,
                                             std::string_view key, const VideoExtendRequest& request,
                                             const OnProgress& on_progress) {
  return with_one_retry(
      [&]() -> Result<VideoResult> {
        auto request_id = TRY(start_extension(client, service, key, request));
        return poll_video(client, service, key, request_id, on_progress);
      },
      on_progress, "Extension request expired \u2014 retrying segment (attempt 2/2)\u2026",
      "Video extension expired twice on xAI \u2014 try a shorter target duration.");
}

Result<double> probe_final_clip(const fs::path& path) {
  const double length = TRY(ffmpeg::probe_duration(path));
  if (length > 0) return length;
  remove_quietly(path);
  return fail(AppError::other(std::string(kNoVideo)));
}

Result<std::uint32_t> finalize_duration(const fs::path& path, std::uint32_t target, const OnProgress& on_progress) {
  const double length = TRY(probe_final_clip(path));
  if (length > static_cast<double>(target) + 0.15) {
    on_progress(fmt::format("Trimming to exact length ({}s)\u2026", target));
    TRY(ffmpeg::trim_video(path, static_cast<double>(target)));
    return target;
  }
  return round_half_away(length);
}

Result<GeneratedMedia> generate_video(const http::Client& client, const VideoService& service, std::string_view key,
                                      const GenerateVideoOptions& options, const OnProgress& on_progress) {
  const std::string& text = options.user_prompt ? *options.user_prompt : options.prompt;
  const auto plan = video_prompt::build_video_prompt(text, options.duration);
  const std::uint32_t target = plan.target_seconds;

  std::optional<VideoImageRef> image;
  if (options.source_image_path) {
    const fs::path source = *options.source_image_path;
    const std::string mime = storage::mime_type_for_path(source);
    if (!mime.starts_with("image/")) return fail(AppError::api("Image-to-video requires JPEG, PNG, or WebP"));
    image = VideoImageRef{TRY(storage::file_as_data_url(source))};
  }

  VideoGenerateRequest request;
  request.prompt = clamp_prompt(plan.api_prompt);
  request.duration = plan.api_clip_seconds;
  request.aspect_ratio = normalize_aspect_ratio(options.aspect_ratio);
  request.resolution = options.resolution;
  request.image = std::move(image);

  switch (plan.strategy) {
    case VideoPlanStrategy::Trim:
      on_progress(fmt::format("Generating short clip (will trim to {}s)\u2026", target));
      break;
    case VideoPlanStrategy::Extend: on_progress(fmt::format("Starting segment 1/{}\u2026", plan.segment_count)); break;
    case VideoPlanStrategy::Direct: on_progress("Starting video generation\u2026"); break;
  }

  auto rendered = TRY(with_one_retry(
      [&]() -> Result<VideoResult> {
        auto request_id = TRY(start_render(client, service, key, request));
        return poll_video(client, service, key, request_id, on_progress);
      },
      on_progress, "Previous request expired \u2014 starting a fresh render (attempt 2/2)\u2026",
      "Video generation expired twice on xAI \u2014 try again later or use a shorter clip (\u226410s is fastest)."));

  on_progress("Downloading video\u2026");
  Run run{client, service, key, on_progress, plan, TRY(util::new_uuid_v4())};
  fs::path current = TRY(download_and_save(client, service, rendered.url, rendered.duration, run.id));
  std::uint32_t seconds = rendered.duration ? whole_seconds_truncated(*rendered.duration) : plan.api_clip_seconds;

  std::uint32_t final_seconds = seconds;
  switch (plan.strategy) {
    case VideoPlanStrategy::Trim:
      if (ffmpeg::find_ffmpeg()) {
        final_seconds = TRY(finalize_duration(current, target, on_progress));
      } else {
        on_progress("ffmpeg not installed \u2014 skipping trim (install: apt install ffmpeg)");
      }
      break;
    case VideoPlanStrategy::Direct: break;  // its length is the service's, the clip was judged on arrival
    case VideoPlanStrategy::Extend:
      current = TRY(extend(run, current, seconds));
      final_seconds = seconds;
      if (ffmpeg::find_ffmpeg()) final_seconds = TRY(finalize_duration(current, target, on_progress));
      break;
  }

  std::optional<fs::path> thumbnail;
  if (options.source_image_path) {
    if (auto copied = storage::copy_image_as_thumbnail(*options.source_image_path, run.id)) thumbnail = *copied;
  }
  if (!thumbnail) {
    if (auto extracted = ffmpeg::extract_video_thumbnail(current, run.id)) thumbnail = *extracted;
  }

  const fs::path final_path = current.parent_path() / (run.id + ".mp4");
  if (!ffmpeg::same_file(final_path, current)) {
    remove_quietly(final_path);
    std::error_code ec;
    fs::rename(current, final_path, ec);
    if (ec) return fail(io_error(ec));
  }

  GeneratedMedia media;
  media.id = run.id;
  media.file_path = util::path_to_text(final_path);
  if (thumbnail) media.thumbnail_path = util::path_to_text(*thumbnail);
  media.prompt = plan.user_prompt;
  media.media_type = "video";
  media.duration = final_seconds;
  return media;
}

}  // namespace pixorra::grok::video
