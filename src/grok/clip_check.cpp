#include "grok/clip_check.h"

#include <fmt/format.h>

#include <cmath>

#include "ffmpeg/locate.h"
#include "ffmpeg/mp4_layout.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/video_frame.h"

namespace pixorra::grok::video {
namespace {

namespace fs = std::filesystem;

// Far beyond any clip of the service: a first clip of 15 seconds, a
// continuation of 25.
constexpr double kLongestReported = 3600.0;

// What is wrong with the picture of a file, or none when nothing shows it damaged or cut short.
std::optional<std::string> picture_fault(const ffmpeg::PictureEnds& ends, const ClipExpected& expected) {
  if (!ends.first_frame) return "could not be read \u2014 ffmpeg found no video in it";
  // Sound may outlast the picture, so a file is cut short when its data, not its picture, ends early.
  const auto length = ends.declared_seconds ? ends.declared_seconds : usable_length(expected.reported);
  if (length && ends.data_end < *length - kClipSlackSeconds) {
    const std::string stops = ends.stops_at ? fmt::format("its picture stops at {:.1f} s", *ends.stops_at)
                                            : fmt::format("it breaks off at {:.1f} s", ends.data_end);
    return fmt::format("is incomplete \u2014 {}, but {} {:.1f} s", stops,
                       ends.declared_seconds ? "the file declares" : "the service reported", *length);
  }
  if (!ends.stops_at)
    return fmt::format("is damaged \u2014 its picture does not decode near its end ({:.1f} s)", ends.frames_end);
  if (*ends.stops_at < ends.frames_end - kClipSlackSeconds)
    return fmt::format("is damaged \u2014 its picture stops at {:.1f} s of {:.1f} s", *ends.stops_at, ends.frames_end);
  if (expected.picture && *ends.stops_at < *expected.picture - kClipSlackSeconds) {
    return fmt::format("is incomplete \u2014 its picture stops at {:.1f} s, but its parts run to {:.1f} s",
                       *ends.stops_at, *expected.picture);
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> usable_length(std::optional<double> reported) {
  if (!reported || !std::isfinite(*reported) || !(*reported > 0) || *reported > kLongestReported) return std::nullopt;
  return reported;
}

Result<std::optional<ClipLength>> accept_clip(const fs::path& clip, const ClipExpected& expected,
                                              const ClipWords& words) {
  auto refuse = [&](std::string_view fault) {
    return fail(AppError::other(fmt::format("{} {}. {}", words.subject, fault, words.ending)));
  };
  auto judged = [&]() -> Result<std::optional<ClipLength>> {
    // An MP4 cut short between its boxes reads up to the cut without an error.
    if (TRY(ffmpeg::mp4_breaks_off(clip))) return refuse("is incomplete \u2014 it breaks off before its end");
    if (!ffmpeg::find_ffmpeg()) return std::nullopt;
    const auto ends = TRY(ffmpeg::picture_ends(clip));
    if (auto fault = picture_fault(ends, expected)) return refuse(*fault);
    // Without a length in its header ffmpeg can neither measure nor seek the
    // file later (trim, tail, the editor); it stays as it is when the rewrite fails.
    if (!(ends.header_seconds > 0)) (void)ffmpeg::write_length_into_header(clip);
    return ClipLength{ends.seconds, ends.frames_end - ends.frames_start};
  }();
  if (!judged) {
    std::error_code ignored;
    fs::remove(clip, ignored);
  }
  return judged;
}

}  // namespace pixorra::grok::video
