#include "grok/video.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "error/conversions.h"
#include "ffmpeg/locate.h"
#include "ffmpeg/runner.h"
#include "grok/clip_check.h"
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

// A first clip that fails leaves nothing; a later one leaves the video made so far.
const ClipWords kFirstClip{"The downloaded video", "Nothing was saved."};

ClipWords continuation_words(std::uint32_t part) {
  return {fmt::format("Segment {} could not be added: the continuation the service sent", part),
          "The video made before it stays in the media folder and was not added to the vault."};
}

// Streams a clip of the service into `path` and keeps it only when accept_clip does.
Result<SavedClip> download_clip(const http::Client& client, const VideoService& service, std::string_view url,
                                std::optional<double> reported, const fs::path& path, const ClipWords& words) {
  TRY(download_to_file(client, url, clip_download(service), path));
  return SavedClip{path, TRY(accept_clip(path, {.reported = reported}, words))};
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

// The whole seconds of the first clip: the service's, truncated, unless the
// clip measures otherwise; then its own, as finalize_duration rounds them.
// Without either, the seconds asked for.
std::uint32_t first_clip_seconds(std::optional<double> reported, std::optional<double> measured,
                                 std::uint32_t requested) {
  const auto usable = usable_length(reported);
  if (usable && (!measured || std::abs(*measured - *usable) <= kClipSlackSeconds))
    return whole_seconds_truncated(*usable);
  if (measured) return round_half_away(*measured);
  return requested;
}

struct Run {
  const http::Client& client;
  const VideoService& service;
  std::string_view key;
  const OnProgress& on_progress;
  const video_prompt::VideoPromptPlan& plan;
  std::string id;
};

// Joins the prefix (`prefix_seconds` long) and the continuation of segment
// `part` into `stitched`, stream by stream, and keeps the join only when
// accept_clip does, its picture running as far as theirs. A join that does
// not (a continuation in another codec than the prefix, which a stream copy
// cannot follow) is made once more from the continuation re-encoded as the
// prefix was: the continuation was paid for.
Result<void> join_segment(std::uint32_t part, const fs::path& prefix, double prefix_seconds,
                          const SavedClip& continuation, const fs::path& stitched) {
  const ClipWords words{fmt::format("Segment {} could not be added: the joined video", part),
                        "Its parts stay in the media folder and were not added to the vault."};
  ClipExpected expected;
  if (continuation.length) expected.picture = prefix_seconds + continuation.length->picture_seconds;
  TRY(ffmpeg::stitch_videos({prefix, continuation.path}, stitched));
  auto joined = accept_clip(stitched, expected, words);
  if (joined) return {};
  if (!ffmpeg::reencode_video(continuation.path)) return fail(joined.error());
  TRY(ffmpeg::stitch_videos({prefix, continuation.path}, stitched));
  TRY(accept_clip(stitched, expected, words));
  return {};
}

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
    // The poll answer's length may be the whole continuation's or the seconds
    // added: the continuation is judged by its own file.
    const auto saved =
        TRY(download_clip(run.client, run.service, result.url, std::nullopt, continuation, continuation_words(part)));

    if (start > 0.5) {
      run.on_progress("Stitching extended segment\u2026");
      const fs::path prefix = dir / fmt::format("{}_prefix_{}.mp4", run.id, part);
      TRY(ffmpeg::extract_prefix(current, prefix, start));
      const fs::path stitched = dir / fmt::format("{}_stitched_{}.mp4", run.id, part);
      TRY(join_segment(part, prefix, start, saved, stitched));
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

Result<SavedClip> download_and_save(const http::Client& client, const VideoService& service, std::string_view url,
                                    std::optional<double> reported_seconds, std::string_view id) {
  auto path = TRY(storage::media_file_path(std::string(id) + ".mp4"));
  return download_clip(client, service, url, reported_seconds, path, kFirstClip);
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
  const auto first = TRY(download_and_save(client, service, rendered.url, rendered.duration, run.id));
  fs::path current = first.path;
  std::optional<double> measured;
  if (first.length) measured = first.length->seconds;
  std::uint32_t seconds = first_clip_seconds(rendered.duration, measured, plan.api_clip_seconds);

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
