#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "ffmpeg/file_arguments.h"
#include "ffmpeg/locate.h"
#include "ffmpeg/process.h"
#include "ffmpeg/work_file.h"

// The video operations, each one blocking ffmpeg run with a fixed argument list.
namespace pixorra::ffmpeg {

// Seconds in fixed-point with exactly three decimals: 2.5 → "2.500".
std::string format_seconds(double seconds);

// H.264 (libx264, preset fast, CRF 23), AAC 128 kbit/s, index at the front.
const std::vector<std::string>& encoder_arguments();

// Runs the located ffmpeg with `arguments`; Io when it cannot be started.
Result<ProcessOutput> run_ffmpeg(const std::filesystem::path& ffmpeg, const std::vector<std::string>& arguments);

// The first usable "Duration: HH:MM:SS.ss" of ffmpeg's report, in seconds; 0.0 when none.
double parse_duration_report(std::string_view report);

// Decodes the whole file to measure it; 0.0 when ffmpeg reports no duration
// (a missing or unreadable file included). Fails only when ffmpeg cannot run.
Result<double> probe_duration(const std::filesystem::path& media);

// Re-encodes the first `seconds` of `video` (as MP4) and puts the result in
// its place, with the video's permissions. The work file beside it (see
// WorkFile) is new, so no other file of the user's is replaced or removed; it
// is gone when the call returns, or at the next start after a kill.
Result<std::filesystem::path> trim_video(const std::filesystem::path& video, double seconds);

// Re-encodes `video` whole in place, as trim_video does its first seconds.
Result<std::filesystem::path> reencode_video(const std::filesystem::path& video);

// Rewrites `video` in place as Matroska with its streams copied unchanged: its
// header then gives its length and an index, which a WebM written to a pipe
// lacks, so that ffmpeg can measure it and seek in it.
Result<std::filesystem::path> write_length_into_header(const std::filesystem::path& video);

// The last `seconds` of `input`, re-encoded into `output` (written whole
// through a WorkFile; its extension names the format).
Result<std::filesystem::path> extract_tail(const std::filesystem::path& input, const std::filesystem::path& output,
                                           double seconds);

// The first `seconds` of `input`, re-encoded into `output`.
Result<std::filesystem::path> extract_prefix(const std::filesystem::path& input, const std::filesystem::path& output,
                                             double seconds);

// Joins two or more files in order into `output` without re-encoding, written
// whole through a WorkFile (its extension names the format). The output may
// not be one of the segments (writing it would destroy that segment).
Result<std::filesystem::path> stitch_videos(const std::vector<std::filesystem::path>& segments,
                                            const std::filesystem::path& output);

// The join of stitch_videos, into a work file left uncommitted, in `muxer`'s
// format; the segments are not looked at first.
Result<void> stitch_into(const std::filesystem::path& ffmpeg, const std::vector<std::filesystem::path>& segments,
                         const WorkFile& output, std::string_view muxer);

// The frame at 1 second of `video` as the JPEG "<id>_thumb.jpg" in the thumbnails directory.
Result<std::filesystem::path> extract_video_thumbnail(const std::filesystem::path& video, std::string_view id);

// What extract_video_thumbnail and probe_duration answer, from the one
// thumbnail run: the duration is the one the file's header gives, which is all
// that probe_duration reads of its full decode.
struct ThumbnailAndDuration {
  Result<std::filesystem::path> thumbnail;  // its failure is no failure of the call
  double seconds = 0;                       // 0.0 when ffmpeg reports none
};
// Fails only when ffmpeg cannot be found or started.
Result<ThumbnailAndDuration> thumbnail_and_duration(const std::filesystem::path& video, std::string_view id);

// Whether the file's metadata can be read (links followed).
bool file_exists(const std::filesystem::path& path);

// Whether `a` and `b` name the same existing file (links and hard links included).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace pixorra::ffmpeg
