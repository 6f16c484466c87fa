#pragma once

#include <filesystem>
#include <optional>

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

}  // namespace pixorra::ffmpeg
