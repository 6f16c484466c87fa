#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "error/app_error.h"

namespace pixorra::ffmpeg {

// A frame's size in pixels, as filters see it (after the stream's rotation).
struct FrameSize {
  int width = 0;
  int height = 0;
  bool operator==(const FrameSize&) const = default;
};

// Decodes the first frame of the file's first video stream, and nothing more,
// and answers its size; none when the file has no video stream or that frame
// does not decode (a sound-only file, a page that is no video). Fails when
// ffmpeg cannot be found or run.
Result<std::optional<FrameSize>> first_video_frame(const std::filesystem::path& media);

// The window near a video's end that picture_ends decodes, in seconds.
inline constexpr double kTailSeconds = 3.0;

// What decodes of a file's first video stream at its two ends.
struct PictureEnds {
  std::optional<FrameSize> first_frame;  // none: the first frame does not decode
  // Where the picture stops (the end of its last frame that decodes), looking
  // from kTailSeconds / 2 before the expected end for kTailSeconds; none when
  // no frame decodes there.
  std::optional<double> stops_at;
  double declared_seconds = 0;  // the length the file's header gives; 0 when none
};

// Decodes the first frame of `media` and the frames around its end: around
// `seconds` when given (the length the file should have), else around the end
// its header gives. One ffmpeg run that reads neither the whole file nor its
// middle. Fails when ffmpeg cannot be found or run.
Result<PictureEnds> picture_ends(const std::filesystem::path& media, std::optional<double> seconds);

}  // namespace pixorra::ffmpeg
