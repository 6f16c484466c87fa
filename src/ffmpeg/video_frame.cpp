#include "ffmpeg/video_frame.h"

#include <cstdio>
#include <string_view>

#include "ffmpeg/runner.h"

namespace pixorra::ffmpeg {

Result<std::optional<FrameSize>> first_video_frame(const std::filesystem::path& media) {
  auto args = TRY(input_arguments(media));
  auto ffmpeg = TRY(find_ffmpeg());
  // One decoding thread: threads decoding frames side by side hold the first
  // frame back until each has one (twice the time for a 1080p frame).
  std::vector<std::string> all{"-v", "error", "-nostdin", "-threads", "1"};
  append_arguments(all, args);
  // framecrc writes a header with the frame's size, then one line per frame.
  append_arguments(all, {"-map", "0:v:0", "-frames:v", "1", "-f", "framecrc", "-"});
  auto run = TRY(run_ffmpeg(ffmpeg, all));
  if (!run.succeeded()) return std::nullopt;

  std::optional<FrameSize> size;
  bool frame = false;
  std::string_view out = run.standard_output;
  while (!out.empty()) {
    auto end = out.find('\n');
    std::string_view line = out.substr(0, end);
    out = end == std::string_view::npos ? std::string_view{} : out.substr(end + 1);
    if (line.starts_with("#dimensions 0:")) {
      FrameSize parsed;
      std::string text(line.substr(14));
      if (std::sscanf(text.c_str(), " %dx%d", &parsed.width, &parsed.height) == 2 && parsed.width > 0 &&
          parsed.height > 0)
        size = parsed;
    } else if (!line.empty() && line.front() != '#') {
      frame = true;
    }
  }
  if (!frame) return std::nullopt;
  return size;
}

}  // namespace pixorra::ffmpeg
