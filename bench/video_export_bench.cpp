// An edited-video export through our runner against, in turns:
//   - two ranges of two 720p clips, joined, captioned: the same ffmpeg command
//     lines run directly (our overhead; goal: at most 5 % more wall time) and
//     one ffmpeg command doing the same cut, join and caption in one encode
//     (goal: at most 1.2);
//   - one 20-second range of a 10-minute 1080p clip, captioned: one ffmpeg
//     command doing the same cut and caption (goal: at most 1.2), and, for
//     scale, the cut and the burn-in as two encodes.
// The 10-minute clip takes minutes to make: it is kept in PIXORRA_BENCH_CACHE
// (bench/run.sh points it into the build tree) and made only when missing.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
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
constexpr double kJoinedSeconds = 6.0;  // 3 s of each clip
constexpr double kLongClipSeconds = 600, kRangeStart = 300, kRangeSeconds = 20;

bool make_clip(const fs::path& path, const char* source) {
  return run_command(
      "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("{}=size=1280x720:rate=30:duration=6", source),
                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-c:a",
                 "aac", "-pix_fmt", "yuv420p", path.string()});
}

// The 10-minute 1080p clip, from the cache when it is there. It is written
// under another name and renamed, so an interrupted run leaves no half clip.
std::optional<fs::path> long_clip(const fs::path& work_dir) {
  const char* cache = std::getenv("PIXORRA_BENCH_CACHE");
  const fs::path dir = cache != nullptr && *cache != '\0' ? fs::path(cache) : work_dir;
  const fs::path clip = dir / "source-1080p-600s.mp4", part = dir / "source-1080p-600s.mp4.part";
  if (fs::exists(clip)) return clip;
  std::fprintf(stderr, "making the 10-minute 1080p clip in %s (minutes)...\n", dir.c_str());
  fs::create_directories(dir);
  const std::string seconds = fmt::format("{}", kLongClipSeconds);
  if (!run_command("ffmpeg",
                   {"-v",         "error",      "-nostdin", "-y",
                    "-f",         "lavfi",      "-i",       "testsrc2=size=1920x1080:rate=30:duration=" + seconds,
                    "-f",         "lavfi",      "-i",       "sine=frequency=440:sample_rate=48000:duration=" + seconds,
                    "-c:v",       "libx264",    "-preset",  "veryfast",
                    "-crf",       "23",         "-pix_fmt", "yuv420p",
                    "-c:a",       "aac",        "-b:a",     "128k",
                    "-movflags",  "+faststart", "-f",       "mp4",
                    part.string()}))
    return std::nullopt;
  fs::rename(part, clip);
  return clip;
}

// ffmpeg as the runner starts it: the same arguments, output captured the same way.
bool run_ffmpeg_directly(const std::vector<std::string>& arguments) {
  return run_command("/usr/bin/ffmpeg", arguments);
}

// Times `work`, then checks (untimed) that `output` is a video of the expected length.
Side exporting(const fs::path& output, double expected_seconds, std::function<bool()> work) {
  return [output, expected_seconds, work = std::move(work)]() -> std::optional<double> {
    fs::remove(output);
    auto seconds = time_it(work);
    auto length = ffmpeg::probe_duration(output);
    if (!seconds || !length || std::abs(*length - expected_seconds) > 0.2) {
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
  const std::string caption = ffmpeg::caption_filter(kCaption, "bottom", kFontSize, {1280, 720}).value();

  auto runner = exporting(dir / "runner.mp4", kJoinedSeconds, [&] {
    auto out = ffmpeg::export_edit_with_caption({{a, 1.0, 4.0}, {b, 0.5, 3.5}}, dir / "runner.mp4",
                                                ffmpeg::CaptionBurnOptions{kCaption, "bottom", kFontSize});
    if (!out) std::fprintf(stderr, "export failed: %s\n", out.error().display().c_str());
    return out.has_value();
  });
  auto same_lines = exporting(dir / "direct.mp4", kJoinedSeconds, [&] {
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
  auto one_command = exporting(dir / "one.mp4", kJoinedSeconds, [&] {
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
  if (!samples) {
    fs::remove_all(dir);
    return 1;
  }
  report_ratio("video_export", "cut 2 clips, join, caption vs the same ffmpeg lines", (*samples)[0], (*samples)[1], "s",
               1, at_most(1.05));
  report_ratio("video_export", "cut 2 clips, join, caption vs one ffmpeg command", (*samples)[0], (*samples)[2], "s", 1,
               at_most(1.2));

  auto source = long_clip(dir);
  if (!source) {
    fs::remove_all(dir);
    return 1;
  }
  const std::string start = ffmpeg::format_seconds(kRangeStart), length = ffmpeg::format_seconds(kRangeSeconds);
  auto long_runner = exporting(dir / "long-runner.mp4", kRangeSeconds, [&] {
    auto out =
        ffmpeg::export_edit_with_caption({{*source, kRangeStart, kRangeStart + kRangeSeconds}}, dir / "long-runner.mp4",
                                         ffmpeg::CaptionBurnOptions{kCaption, "bottom", kFontSize});
    if (!out) std::fprintf(stderr, "export failed: %s\n", out.error().display().c_str());
    return out.has_value();
  });
  auto long_one_command = exporting(dir / "long-one.mp4", kRangeSeconds, [&] {
    std::vector<std::string> args{"-y", "-ss", start, "-i", source->string(), "-t", length, "-vf", caption};
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.push_back((dir / "long-one.mp4").string());
    return run_ffmpeg_directly(args);
  });
  auto long_two_encodes = exporting(dir / "long-two.mp4", kRangeSeconds, [&] {
    const fs::path cut = dir / "long-cut.mp4";
    std::vector<std::string> args{"-y", "-ss", start, "-i", source->string(), "-t", length};
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.push_back(cut.string());
    bool ok =
        run_ffmpeg_directly(args) &&
        run_ffmpeg_directly({"-y", "-i", cut.string(), "-vf", caption, "-c:v", "libx264", "-preset", "fast", "-crf",
                             "23", "-c:a", "copy", "-movflags", "+faststart", (dir / "long-two.mp4").string()});
    fs::remove(cut);
    return ok;
  });
  std::fprintf(stderr, "edited-video export: a 20-second range of a 10-minute 1080p clip, captioned (s):\n");
  auto long_samples = take_turns(rounds_or(5), {"runner", "one command", "cut, then burn in"},
                                 {long_runner, long_one_command, long_two_encodes});
  fs::remove_all(dir);
  if (!long_samples) return 1;
  report_ratio("video_export", "1080p range + caption vs one ffmpeg command", (*long_samples)[0], (*long_samples)[1],
               "s", 1, at_most(1.2));
  report_ratio("video_export", "1080p range: cut, then burn in vs one ffmpeg command", (*long_samples)[2],
               (*long_samples)[1], "s", 1, std::nullopt);
  return 0;
}
