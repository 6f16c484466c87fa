// An edited-video export as the page waits for it: "export_edited_video"
// through the dispatcher, end to end (the export, the new file's length, its
// thumbnail and the vault item), against, in turns, the one ffmpeg command that
// gives the same video:
//   - a 20-second range of a 10-minute 1080p clip, captioned (goal: at most 1.2);
//   - 10 seconds of each of two 1080p sources, joined and captioned (the concat
//     filter; goal: at most 1.2);
//   - 10 seconds of a 1080p and of a 720p source, joined and captioned: the
//     720p picture scaled to 1080p inside the one concat graph (goal: at most 1.2);
//   - 10 seconds of a 30 fps and of a 25 fps source with sound of another
//     sample rate and channels, joined and captioned: the join brought to the
//     first one's frame rate inside the one graph, the sound to its sound by
//     the concat filter (goal: at most 1.2).
// The sources take minutes to make: they are kept in PIXORRA_BENCH_CACHE
// (bench/run.sh points it into the build tree) and made only when missing. The
// data folder is the one of the process (bench/run.sh gives it a throw-away home).
//   video_export_bench [--rounds N]
#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "db/database.h"
#include "ffmpeg/edit_export.h"
#include "ffmpeg/runner.h"
#include "storage/data_dir.h"
#include "support/compare.h"
#include "util/text.h"

namespace fs = std::filesystem;
using namespace pixorra;
using namespace pixorra::bench;

namespace {

// As the Editor sends it: its default size and place.
const char* kCaption = "Launch day, 100% ready";
constexpr std::uint32_t kFontSize = 48;
const char* kPosition = "bottom";

struct Range {
  fs::path source;
  double start, end;
  // What puts this source's picture on the first one's frame, as the export does.
  std::string fit = {};
};

// A source of `seconds` from the cache, made when missing; `grain` makes a
// plain test picture cost what filmed footage costs to code. It is written
// under another name and renamed, so an interrupted run leaves no half clip.
std::optional<fs::path> cached_source(const std::string& name, const std::string& picture, bool grain, int tone,
                                      double seconds, const std::string& size = "1920x1080", int rate = 30,
                                      const std::string& sound = "sample_rate=48000") {
  const char* cache = std::getenv("PIXORRA_BENCH_CACHE");
  const fs::path dir = cache != nullptr && *cache != '\0' ? fs::path(cache) : fs::temp_directory_path();
  const fs::path clip = dir / name, part = dir / (name + ".part");
  if (fs::exists(clip)) return clip;
  std::fprintf(stderr, "making %s in %s (minutes)...\n", name.c_str(), dir.c_str());
  fs::create_directories(dir);
  const std::string length = fmt::format("{}", seconds);
  if (!run_command("ffmpeg", {"-v",
                              "error",
                              "-nostdin",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              fmt::format("{}=size={}:rate={}:duration={}{}", picture, size, rate, length,
                                          grain ? ",noise=alls=6:allf=t" : ""),
                              "-f",
                              "lavfi",
                              "-i",
                              fmt::format("sine=frequency={}:duration={}:{}", tone, length, sound),
                              "-c:v",
                              "libx264",
                              "-preset",
                              "veryfast",
                              "-crf",
                              "23",
                              "-pix_fmt",
                              "yuv420p",
                              "-c:a",
                              "aac",
                              "-b:a",
                              "128k",
                              "-movflags",
                              "+faststart",
                              "-f",
                              "mp4",
                              part.string()}))
    return std::nullopt;
  fs::rename(part, clip);
  return clip;
}

// The length in the file's header, as ffmpeg reports it opening the file.
double length_of(const fs::path& video) {
  auto run = ffmpeg::run_process("ffmpeg", {"-hide_banner", "-i", video.string()});
  return run ? ffmpeg::parse_duration_report(run->standard_error) : 0.0;
}

// What the page calls, end to end; answers the exported file, or none.
std::optional<fs::path> export_through_the_command(const commands::Dispatcher& dispatcher,
                                                   const std::vector<Range>& ranges) {
  json::Json segments = json::Json::array();
  for (const auto& range : ranges)
    segments.push_back({{"filePath", range.source.string()}, {"startSeconds", range.start}, {"endSeconds", range.end}});
  json::Json args = {{"segments", segments},
                     {"prompt", "Launch teaser"},
                     {"caption", {{"text", kCaption}, {"position", kPosition}, {"fontSize", kFontSize}}}};
  std::promise<commands::Reply> answer;
  auto future = answer.get_future();
  dispatcher.dispatch_command({"export_edited_video", commands::Payload::from_json(std::move(args)),
                               [&answer](commands::Reply reply) { answer.set_value(std::move(reply)); }});
  commands::Reply reply = future.get();
  auto media = json::parse_keep_duplicates(reply.json);
  if (!reply.ok || !media || !(*media)["filePath"].is_string() || !(*media)["thumbnailPath"].is_string()) {
    std::fprintf(stderr, "export_edited_video failed: %s\n", reply.json.c_str());
    return std::nullopt;
  }
  fs::remove((*media)["thumbnailPath"].get<std::string>());
  return fs::path((*media)["filePath"].get<std::string>());
}

// The one ffmpeg command that gives the same video, its caption laid out for
// `frame` (the smallest of the sources'), the join brought to `rate` when given.
std::vector<std::string> one_command(const std::vector<Range>& ranges, ffmpeg::FrameSize frame, const std::string& rate,
                                     const fs::path& output) {
  const std::string caption = ffmpeg::caption_filter(kCaption, kPosition, kFontSize, frame).value();
  std::vector<std::string> args{"-y"};
  if (ranges.size() == 1) {
    ffmpeg::append_arguments(args, {"-ss", ffmpeg::format_seconds(ranges[0].start), "-i", ranges[0].source.string(),
                                    "-t", ffmpeg::format_seconds(ranges[0].end - ranges[0].start), "-vf", caption});
  } else {
    std::string pictures, concat;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      ffmpeg::append_arguments(
          args, {"-ss", ffmpeg::format_seconds(ranges[i].start), "-t",
                 ffmpeg::format_seconds(ranges[i].end - ranges[i].start), "-i", ranges[i].source.string()});
      pictures += fmt::format("[{0}:v]{1}{2}[v{0}];", i, caption, ranges[i].fit.empty() ? "" : "," + ranges[i].fit);
      concat += fmt::format("[v{0}][{0}:a]", i);
    }
    const std::string graph =
        rate.empty() ? fmt::format("{}{}concat=n={}:v=1:a=1[v][a]", pictures, concat, ranges.size())
                     : fmt::format("{}{}concat=n={}:v=1:a=1[j][a];[j]fps={}[v]", pictures, concat, ranges.size(), rate);
    ffmpeg::append_arguments(args, {"-filter_complex", graph, "-map", "[v]", "-map", "[a]"});
  }
  ffmpeg::append_arguments(args, ffmpeg::encoder_arguments());
  args.push_back(output.string());
  return args;
}

// Times `work` (which answers the file it wrote), then checks, untimed, that the
// file holds `seconds` of video and removes it.
Side exporting(double seconds, std::function<std::optional<fs::path>()> work) {
  return [seconds, work = std::move(work)]() -> std::optional<double> {
    std::optional<fs::path> written;
    auto time = time_it([&] { return (written = work()).has_value(); });
    if (!time) return std::nullopt;
    const double length = length_of(*written);
    fs::remove(*written);
    if (std::abs(length - seconds) > 0.1) {
      std::fprintf(stderr, "%s: %.3f s long, not %.3f s\n", written->c_str(), length, seconds);
      return std::nullopt;
    }
    return time;
  };
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = rounds_or(5);
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  auto first = cached_source("source-1080p-600s.mp4", "testsrc2", false, 440, 600);
  auto second = cached_source("source-1080p-grain-60s.mp4", "testsrc", true, 660, 60);
  auto smaller = cached_source("source-720p-grain-60s.mp4", "testsrc", true, 550, 60, "1280x720");
  auto slower = cached_source("source-1080p-25fps-grain-60s.mp4", "testsrc", true, 660, 60, "1920x1080", 25,
                              "sample_rate=44100,aformat=channel_layouts=stereo");
  if (!first || !second || !smaller || !slower) return 1;
  auto data = storage::app_data_dir();
  auto database = db::Database::open(data.value_or(fs::temp_directory_path()) / "vault.db");
  if (!data || !database) {
    std::fprintf(stderr, "no vault in the data folder\n");
    return 1;
  }
  auto state = std::make_shared<const commands::AppState>(
      commands::AppState{std::shared_ptr<db::Database>(std::move(*database)), nullptr, nullptr});
  commands::Dispatcher dispatcher(state, [](std::string_view, const json::Json&) {});
  commands::register_all_commands(dispatcher);
  const fs::path reference = fs::temp_directory_path() / fmt::format("pixorra-export-bench-{}.mp4", ::getpid());

  struct Case {
    const char* measure;
    std::vector<Range> ranges;
    double seconds;
    ffmpeg::FrameSize caption_frame = {1920, 1080};
    std::string rate = {};  // the join's, where the sources' differ
  };
  const Case cases[] = {
      {"20 s of a 10-minute 1080p clip + caption, command vs one ffmpeg command", {{*first, 300, 320}}, 20},
      {"10 s of each of two 1080p sources joined + caption, command vs one ffmpeg command",
       {{*first, 120, 130}, {*second, 20, 30}},
       20},
      {"10 s of a 1080p and of a 720p source joined + caption, command vs one ffmpeg command",
       {{*first, 120, 130}, {*smaller, 20, 30, "scale=1920:1080:flags=bicubic,setsar=1/1,format=yuv420p"}},
       20,
       {1280, 720}},
      {"10 s of a 30 fps and of a 25 fps source of other sound joined + caption, command vs one ffmpeg command",
       {{*first, 120, 130}, {*slower, 20, 30}},
       20,
       {1920, 1080},
       "30/1"},
  };
  int status = 0;
  for (const auto& c : cases) {
    std::fprintf(stderr, "%s (s):\n", c.measure);
    auto samples = take_turns(rounds, {"command", "one command"},
                              {exporting(c.seconds, [&] { return export_through_the_command(dispatcher, c.ranges); }),
                               exporting(c.seconds, [&]() -> std::optional<fs::path> {
                                 if (!run_command("ffmpeg", one_command(c.ranges, c.caption_frame, c.rate, reference)))
                                   return std::nullopt;
                                 return reference;
                               })});
    if (!samples) {
      status = 1;
      continue;
    }
    report_ratio("video_export", c.measure, (*samples)[0], (*samples)[1], "s", 1, at_most(1.2));
  }
  fs::remove(reference);
  return status;
}
