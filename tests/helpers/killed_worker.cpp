// Does one piece of the program's work, for tests that kill it part-way (see
// support/killed_run.h). NAME=VALUE arguments first set the environment, then:
//   run <program> [argument...]                      ffmpeg::run_process
//   trim <video> <seconds>                           ffmpeg::trim_video
//   stitch <output> <segment>...                     ffmpeg::stitch_videos
//   export <output> <caption> (<source> <start> <end>)...
//                                                    ffmpeg::export_edit_with_caption ("" for no caption)
//   download <origin> <url> <id>                     grok::video::download_and_save
// Exits with 0 when the work is done, 1 when it failed (its text on standard
// error), 2 for arguments it does not know.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/edit_export.h"
#include "ffmpeg/process.h"
#include "ffmpeg/runner.h"
#include "grok/video.h"
#include "http/client.h"

namespace {

using namespace pixorra;

template <typename R>
int outcome(const R& result) {
  if (result) return 0;
  std::fprintf(stderr, "%s\n", result.error().display().c_str());
  return 1;
}

int work(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  const std::string_view mode = args[0];
  if (mode == "run" && args.size() >= 2) {
    return outcome(ffmpeg::run_process(args[1], std::vector<std::string>(args.begin() + 2, args.end())));
  }
  if (mode == "trim" && args.size() == 3) return outcome(ffmpeg::trim_video(args[1], std::stod(args[2])));
  if (mode == "stitch" && args.size() >= 3) {
    return outcome(ffmpeg::stitch_videos(std::vector<std::filesystem::path>(args.begin() + 2, args.end()), args[1]));
  }
  if (mode == "export" && args.size() >= 6 && (args.size() - 3) % 3 == 0) {
    std::vector<ffmpeg::EditSegmentInput> ranges;
    for (std::size_t i = 3; i < args.size(); i += 3)
      ranges.push_back({args[i], std::stod(args[i + 1]), std::stod(args[i + 2])});
    std::optional<ffmpeg::CaptionBurnOptions> caption;
    if (!args[2].empty()) caption = ffmpeg::CaptionBurnOptions{args[2], "bottom", 24};
    return outcome(ffmpeg::export_edit_with_caption(ranges, args[1], caption));
  }
  if (mode == "download" && args.size() == 4) {
    http::Client client;
    grok::video::VideoService service;
    service.base = args[1] + "/v1";
    service.origin = args[1];
    return outcome(grok::video::download_and_save(client, service, args[2], std::nullopt, args[3]));
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  for (; first < argc; ++first) {
    const std::string_view argument = argv[first];
    const auto equals = argument.find('=');
    if (equals == std::string_view::npos || equals == 0) break;
    ::setenv(std::string(argument.substr(0, equals)).c_str(), std::string(argument.substr(equals + 1)).c_str(), 1);
  }
  return work(std::vector<std::string>(argv + first, argv + argc));
}
