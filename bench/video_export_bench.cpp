// An edited-video export (cut two clips, join them, burn in a caption) through
// our runner against, in turns:
//   - the same ffmpeg command lines run directly (our overhead; goal: at most
//     5 % more wall time);
//   - one ffmpeg command doing the same cut, join and caption in one encode
//     (goal: at most 1.2).
// All three write a 6-second H.264/AAC video with the same caption.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ffmpeg/edit_export.h"
#include "ffmpeg/runner.h"
#include "support/compare.h"

namespace fs = std::filesystem;
using namespace pixorra;
using namespace pixorra::bench;

namespace {

const char* kCaption = "Launch day, 100% ready";
constexpr std::uint32_t kFontSize = 48;
constexpr double kExpectedSeconds = 6.0;  // 3 s of each clip

bool make_clip(const fs::path& path, const char* source) {
  return run_command(
      "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("{}=size=1280x720:rate=30:duration=6", source),
                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-c:a",
                 "aac", "-pix_fmt", "yuv420p", path.string()});
}

// ffmpeg as the runner starts it: the same arguments, output captured the same way.
bool run_ffmpeg_directly(const std::vector<std::string>& arguments) {
  return run_command("/usr/bin/ffmpeg", arguments);
}

// Times `work`, then checks (untimed) that `output` is a video of the expected length.
Side exporting(const fs::path& output, std::function<bool()> work) {
  return [output, work = std::move(work)]() -> std::optional<double> {
    fs::remove(output);
    auto seconds = time_it(work);
    auto length = ffmpeg::probe_duration(output);
    if (!seconds || !length || std::abs(*length - kExpectedSeconds) > 0.2) {
      std::fprintf(stderr, "%s: length %.3f s\n", output.c_str(), length.value_or(0));
      return std::nullopt;
    }
    return seconds;
  };
}

}  // namespace

int main() {
  auto dir = fs::temp_directory_path() / fmt::format("pixorra-export-bench-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path a = dir / "a.mp4", b = dir / "b.mp4";
  if (!make_clip(a, "testsrc2") || !make_clip(b, "smptebars")) return 1;
  const auto& encoder = ffmpeg::encoder_arguments();
  const std::string caption = ffmpeg::caption_filter(kCaption, "bottom", kFontSize);

  auto runner = exporting(dir / "runner.mp4", [&] {
    auto out = ffmpeg::export_edit_with_caption({{a, 1.0, 4.0}, {b, 0.5, 3.5}}, dir / "runner.mp4",
                                                ffmpeg::CaptionBurnOptions{kCaption, "bottom", kFontSize});
    if (!out) std::fprintf(stderr, "export failed: %s\n", out.error().display().c_str());
    return out.has_value();
  });
  auto same_lines = exporting(dir / "direct.mp4", [&] {
    const fs::path c0 = dir / "c0.mp4", c1 = dir / "c1.mp4", list = dir / "list.txt", joined = dir / "joined.mp4";
    std::vector<std::string> cut0{"-y", "-ss", "1.000", "-i", a.string(), "-t", "3.000"};
    cut0.insert(cut0.end(), encoder.begin(), encoder.end());
    cut0.push_back(c0.string());
    std::vector<std::string> cut1{"-y", "-ss", "0.500", "-i", b.string(), "-t", "3.000"};
    cut1.insert(cut1.end(), encoder.begin(), encoder.end());
    cut1.push_back(c1.string());
    bool ok = run_ffmpeg_directly(cut0) && run_ffmpeg_directly(cut1);
    std::ofstream(list) << "file '" << c0.string() << "'\nfile '" << c1.string() << "'\n";
    ok = ok &&
         run_ffmpeg_directly({"-y", "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", joined.string()});
    ok = ok &&
         run_ffmpeg_directly({"-y", "-i", joined.string(), "-vf", caption, "-c:v", "libx264", "-preset", "fast", "-crf",
                              "23", "-c:a", "copy", "-movflags", "+faststart", (dir / "direct.mp4").string()});
    for (const auto& p : {c0, c1, list, joined}) fs::remove(p);
    return ok;
  });
  auto one_command = exporting(dir / "one.mp4", [&] {
    std::vector<std::string> args{"-y",
                                  "-ss",
                                  "1.000",
                                  "-t",
                                  "3.000",
                                  "-i",
                                  a.string(),
                                  "-ss",
                                  "0.500",
                                  "-t",
                                  "3.000",
                                  "-i",
                                  b.string(),
                                  "-filter_complex",
                                  "[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1[v][a];[v]" + caption + "[out]",
                                  "-map",
                                  "[out]",
                                  "-map",
                                  "[a]"};
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.push_back((dir / "one.mp4").string());
    return run_ffmpeg_directly(args);
  });

  std::fprintf(stderr, "edited-video export: two 3-second cuts of 720p clips, joined, captioned (s):\n");
  auto samples = take_turns(rounds_or(5), {"runner", "same lines", "one command"}, {runner, same_lines, one_command});
  fs::remove_all(dir);
  if (!samples) return 1;
  report_ratio("video_export", "cut 2 clips, join, caption vs the same ffmpeg lines", (*samples)[0], (*samples)[1], "s",
               1, at_most(1.05));
  report_ratio("video_export", "cut 2 clips, join, caption vs one ffmpeg command", (*samples)[0], (*samples)[2], "s", 1,
               at_most(1.2));
  return 0;
}
