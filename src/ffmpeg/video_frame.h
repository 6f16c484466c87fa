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

// How far before where a video's frames end picture_ends starts decoding, in seconds.
inline constexpr double kTailSeconds = 1.5;

// What a file's first video stream holds at its two ends. Times are seconds on
// the file's own timeline: from 0 when its header states its length (which
// counts from 0, a late start included), else from where its first stream starts.
struct PictureEnds {
  std::optional<FrameSize> first_frame;  // none: no video stream, or its first frame does not decode
  double frames_start = 0;               // where the video stream's first frame starts, by its timestamps
  double frames_end = 0;                 // where its last frame ends
  double data_end = 0;                   // where the last frame of any stream ends: where the data runs out
  // Where the picture stops (the end of the last frame that decodes, looking
  // from kTailSeconds before frames_end); none when no frame decodes there.
  std::optional<double> stops_at;
  // The length the header states (see header_states_length); none when it
  // states none and leaves the length to the data.
  std::optional<double> declared_seconds;
  double header_seconds = 0;  // the length ffmpeg reads from the header, stated or derived; 0 when none
  double seconds = 0;         // how long the file plays: header_seconds, else data_end
};

// Decodes the first frame of `media` and its frames from kTailSeconds before
// its video's end, without decoding its middle. A file whose header states its
// length and whose picture runs to that length takes one ffmpeg run, and its
// frames_end and data_end are where the picture stops. Any other first reads
// where every stream ends (copying, not decoding, its packets), then decodes
// from before its video's end, seeking there or, where the file cannot seek,
// reading up to there. Fails when ffmpeg cannot be found or run, or the file
// cannot be read.
Result<PictureEnds> picture_ends(const std::filesystem::path& media);

}  // namespace pixorra::ffmpeg
