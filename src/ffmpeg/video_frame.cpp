#include "ffmpeg/video_frame.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "ffmpeg/runner.h"
#include "util/text.h"

namespace pixorra::ffmpeg {
namespace {

// What framecrc writes of one output stream: a header with the frame's size
// and time base, then one line per frame ("1, dts, pts, duration, size, hash").
struct StreamFrames {
  std::optional<FrameSize> size;
  long long time_base_num = 0, time_base_den = 0;
  bool any = false;
  long long end = 0;  // of the latest frame, in the time base
};

std::vector<StreamFrames> read_framecrc(std::string_view out, std::size_t streams) {
  std::vector<StreamFrames> read(streams);
  while (!out.empty()) {
    auto end = out.find('\n');
    std::string line(out.substr(0, end));
    out = end == std::string_view::npos ? std::string_view{} : out.substr(end + 1);
    unsigned index = 0;
    if (line.starts_with("#dimensions ")) {
      FrameSize parsed;
      if (std::sscanf(line.c_str(), "#dimensions %u: %dx%d", &index, &parsed.width, &parsed.height) == 3 &&
          index < streams && parsed.width > 0 && parsed.height > 0)
        read[index].size = parsed;
    } else if (line.starts_with("#tb ")) {
      long long num = 0, den = 0;
      if (std::sscanf(line.c_str(), "#tb %u: %lld/%lld", &index, &num, &den) == 3 && index < streams && num > 0 &&
          den > 0) {
        read[index].time_base_num = num;
        read[index].time_base_den = den;
      }
    } else if (!line.empty() && line.front() != '#') {
      long long dts = 0, pts = 0, duration = 0;
      if (std::sscanf(line.c_str(), "%u, %lld, %lld, %lld", &index, &dts, &pts, &duration) == 4 && index < streams) {
        read[index].end = read[index].any ? std::max(read[index].end, pts + duration) : pts + duration;
        read[index].any = true;
      }
    }
  }
  return read;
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
  const auto frames = read_framecrc(run.standard_output, 1);
  if (!frames[0].any) return std::nullopt;
  return frames[0].size;
}

Result<PictureEnds> picture_ends(const std::filesystem::path& media, std::optional<double> seconds) {
  auto args = TRY(input_arguments(media));
  auto ffmpeg = TRY(find_ffmpeg());
  // The file opened twice: once for its first frame alone (on one thread, see
  // first_video_frame), once from shortly before its end, with the times it
  // gives, for at most kTailSeconds.
  std::vector<std::string> all{"-hide_banner", "-nostats", "-nostdin", "-copyts", "-threads", "1"};
  append_arguments(all, args);
  const double from = seconds ? std::max(*seconds - kTailSeconds / 2, 0.0) : 0.0;
  if (seconds) {
    append_arguments(all, {"-ss", format_seconds(from)});
  } else {
    append_arguments(all, {"-sseof", format_seconds(-kTailSeconds / 2)});
  }
  append_arguments(all, {"-t", format_seconds(kTailSeconds)});
  append_arguments(all, args);
  // A frame limit would end the tail's stream with the first one's.
  append_arguments(all, {"-filter_complex", "[0:v:0]trim=end_frame=1[first]", "-map", "[first]", "-map", "1:v:0", "-f",
                         "framecrc", "-"});
  auto run = TRY(run_ffmpeg(ffmpeg, all));

  PictureEnds ends;
  ends.declared_seconds = parse_duration_report(util::utf8_lossy(run.standard_error));
  const auto frames = read_framecrc(run.standard_output, 2);
  if (frames[0].any) ends.first_frame = frames[0].size;
  if (frames[1].any && frames[1].time_base_den > 0)
    ends.stops_at = static_cast<double>(frames[1].end) * static_cast<double>(frames[1].time_base_num) /
                    static_cast<double>(frames[1].time_base_den);
  return ends;
}

}  // namespace pixorra::ffmpeg
