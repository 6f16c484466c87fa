#include "ffmpeg/video_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "ffmpeg/mp4_layout.h"
#include "ffmpeg/runner.h"
#include "util/text.h"

namespace pixorra::ffmpeg {
namespace {

// What framecrc writes of one output stream: a header with its kind, the
// frame's size and the time base, then one line per frame or packet
// ("1, dts, pts, duration, size, hash").
struct StreamFrames {
  bool video = false;
  std::optional<FrameSize> size;
  long long time_base_num = 0, time_base_den = 0;
  bool any = false;
  long long start = 0;  // of the earliest frame, in the time base
  long long end = 0;    // of the latest frame

  std::optional<double> seconds(long long time) const {
    if (!any || time_base_den <= 0) return std::nullopt;
    return static_cast<double>(time) * static_cast<double>(time_base_num) / static_cast<double>(time_base_den);
  }
};

// More streams than a generated clip has are not looked at.
constexpr unsigned kMaxStreams = 16;

std::vector<StreamFrames> read_framecrc(std::string_view out) {
  std::vector<StreamFrames> read;
  auto stream = [&](unsigned index) -> StreamFrames& {
    if (index >= read.size()) read.resize(index + 1);
    return read[index];
  };
  while (!out.empty()) {
    auto end = out.find('\n');
    std::string line(out.substr(0, end));
    out = end == std::string_view::npos ? std::string_view{} : out.substr(end + 1);
    unsigned index = 0;
    if (line.starts_with("#media_type ")) {
      char kind[16] = {};
      if (std::sscanf(line.c_str(), "#media_type %u: %15s", &index, kind) == 2 && index < kMaxStreams)
        stream(index).video = std::string_view(kind) == "video";
    } else if (line.starts_with("#dimensions ")) {
      FrameSize parsed;
      if (std::sscanf(line.c_str(), "#dimensions %u: %dx%d", &index, &parsed.width, &parsed.height) == 3 &&
          index < kMaxStreams && parsed.width > 0 && parsed.height > 0)
        stream(index).size = parsed;
    } else if (line.starts_with("#tb ")) {
      long long num = 0, den = 0;
      if (std::sscanf(line.c_str(), "#tb %u: %lld/%lld", &index, &num, &den) == 3 && index < kMaxStreams && num > 0 &&
          den > 0) {
        stream(index).time_base_num = num;
        stream(index).time_base_den = den;
      }
    } else if (!line.empty() && line.front() != '#') {
      long long dts = 0, pts = 0, duration = 0;
      if (std::sscanf(line.c_str(), "%u, %lld, %lld, %lld", &index, &dts, &pts, &duration) == 4 &&
          index < kMaxStreams) {
        auto& frames = stream(index);
        frames.start = frames.any ? std::min(frames.start, pts) : pts;
        frames.end = frames.any ? std::max(frames.end, pts + duration) : pts + duration;
        frames.any = true;
      }
    }
  }
  return read;
}

// The "start: " time of ffmpeg's report on its input, in seconds; 0 when none.
double parse_start_report(std::string_view report) {
  const auto duration = report.find("Duration:");
  if (duration == std::string_view::npos) return 0.0;
  const auto line = report.substr(duration, report.find('\n', duration) - duration);
  const auto at = line.find("start: ");
  if (at == std::string_view::npos) return 0.0;
  const std::string value(line.substr(at + 7, line.find(',', at) - (at + 7)));
  double start = 0;
  if (std::sscanf(value.c_str(), "%lf", &start) != 1 || !std::isfinite(start)) return 0.0;
  return start;
}

}  // namespace

Result<std::optional<FrameSize>> first_video_frame(const std::filesystem::path& media) {
  auto args = TRY(input_arguments(media));
  auto ffmpeg = TRY(find_ffmpeg());
  // One decoding thread: threads decoding frames side by side hold the first
  // frame back until each has one (twice the time for a 1080p frame).
  std::vector<std::string> all{"-v", "error", "-nostdin", "-threads", "1"};
  append_arguments(all, args);
  append_arguments(all, {"-map", "0:v:0", "-frames:v", "1", "-f", "framecrc", "-"});
  auto run = TRY(run_ffmpeg(ffmpeg, all));
  if (!run.succeeded()) return std::nullopt;
  const auto frames = read_framecrc(run.standard_output);
  if (frames.empty() || !frames[0].any) return std::nullopt;
  return frames[0].size;
}

namespace {

// What one run that decodes a file's first frame and its frames from `seek`
// on (input options placing the second opening) tells: ffmpeg's report on the
// file, and the first frame and the later ones, with the times the file gives.
struct EndsRun {
  std::string report;
  StreamFrames first, tail;
};

Result<EndsRun> decode_ends(const std::filesystem::path& ffmpeg, const std::vector<std::string>& input,
                            const std::vector<std::string>& seek) {
  // The file opened twice: once for its first frame alone (on one thread, see
  // first_video_frame), once from where `seek` puts it.
  std::vector<std::string> all{"-hide_banner", "-nostats", "-nostdin", "-copyts", "-threads", "1"};
  append_arguments(all, input);
  append_arguments(all, seek);
  append_arguments(all, input);
  // A frame limit would end the tail's stream with the first one's.
  append_arguments(all, {"-filter_complex", "[0:v:0]trim=end_frame=1[first]", "-map", "[first]", "-map", "1:v:0", "-f",
                         "framecrc", "-"});
  auto run = TRY(run_ffmpeg(ffmpeg, all));
  auto frames = read_framecrc(run.standard_output);
  frames.resize(std::max<std::size_t>(frames.size(), 2));
  return EndsRun{util::utf8_lossy(run.standard_error), frames[0], frames[1]};
}

// How close to the length a header states a picture must end for a clip to
// pass as whole without its streams being read.
constexpr double kAtStatedEnd = 0.5;

}  // namespace

Result<PictureEnds> picture_ends(const std::filesystem::path& media) {
  auto args = TRY(input_arguments(media));
  auto ffmpeg = TRY(find_ffmpeg());
  const bool states_length = TRY(header_states_length(media));
  PictureEnds ends;

  // Most clips state their length and their picture runs to it: one run,
  // looking from shortly before that end, shows as much. Any other answer is
  // looked into below.
  if (states_length) {
    auto quick = TRY(
        decode_ends(ffmpeg, args, {"-sseof", format_seconds(-kTailSeconds), "-t", format_seconds(2 * kTailSeconds)}));
    const double stated = parse_duration_report(quick.report);
    const auto first = quick.first.seconds(quick.first.start), stops = quick.tail.seconds(quick.tail.end);
    if (stated > 0 && first && stops && *stops >= stated - kAtStatedEnd) {
      ends.first_frame = quick.first.size;
      ends.frames_start = *first;
      ends.frames_end = ends.data_end = *stops;
      ends.stops_at = stops;
      ends.declared_seconds = ends.header_seconds = ends.seconds = stated;
      return ends;
    }
  }

  // Every packet of the video and sound, copied and not decoded: where each
  // stream ends, by the times the file gives them.
  std::vector<std::string> scan{"-hide_banner", "-nostats", "-nostdin", "-copyts"};
  append_arguments(scan, args);
  append_arguments(scan, {"-map", "0:v:0?", "-map", "0:a?", "-c", "copy", "-f", "framecrc", "-"});
  auto scanned = TRY(run_ffmpeg(ffmpeg, scan));
  const std::string report = util::utf8_lossy(scanned.standard_error);
  ends.header_seconds = parse_duration_report(report);
  const double start = parse_start_report(report);
  if (ends.header_seconds > 0 && states_length) ends.declared_seconds = ends.header_seconds;
  const double origin = ends.declared_seconds ? 0.0 : start;
  std::optional<double> video_start, video_end;
  double data_end = 0;
  for (const auto& stream : read_framecrc(scanned.standard_output)) {
    auto end = stream.seconds(stream.end);
    if (!end) continue;
    if (stream.video && !video_end) {
      video_start = stream.seconds(stream.start);
      video_end = *end;
    }
    data_end = std::max(data_end, *end);
  }
  if (!video_end) return ends;  // no picture at all
  ends.frames_start = *video_start - origin;
  ends.frames_end = *video_end - origin;
  ends.data_end = data_end - origin;
  ends.seconds = ends.header_seconds > 0 ? ends.header_seconds : ends.data_end;

  // A seek counts from the file's start; where the file cannot seek, ffmpeg
  // reads up to there.
  auto decoded =
      TRY(decode_ends(ffmpeg, args, {"-ss", format_seconds(std::max(*video_end - kTailSeconds - start, 0.0))}));
  if (decoded.first.any) ends.first_frame = decoded.first.size;
  if (auto end = decoded.tail.seconds(decoded.tail.end)) ends.stops_at = *end - origin;
  return ends;
}

}  // namespace pixorra::ffmpeg
