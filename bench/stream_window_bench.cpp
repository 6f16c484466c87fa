// Command round trips in the real window while a 300 MiB file streams into the
// page, through the window's asset scheme (images) and through the media server
// (video and audio), against the same calls with nothing streaming.
// stream_window/measure.mjs drives the app through WebKitWebDriver (the end-to-end
// harness) and reports its samples; this prints, per scheme:
//   - the longest call while streaming, beyond the longest idle one (goal: a frame
//     or two, 33 ms: no transfer holds the page's calls up longer);
//   - the median call while streaming against the median idle one (no goal);
//   - the transfer's rate (no goal).
// Run it through bench/run.sh, which gives it a display, a session bus and a
// throw-away home.
//   stream_window_bench [--rounds N] [--mib N]
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/compare.h"

int main(int argc, char** argv) {
  int rounds = pixorra::bench::rounds_or(3);
  int mib = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--mib") mib = std::max(1, std::atoi(argv[i + 1]));
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no display: run bench/run.sh stream_window\n");
    return 2;
  }
  ::setenv("PIXORRA_APP", PIXORRA_BENCH_APP, 1);
  auto samples = pixorra::bench::read_samples(
      fmt::format("'{}' node '{}' {} {}", PIXORRA_BENCH_WITH_NODE, PIXORRA_BENCH_MEASURE, rounds, mib));
  if (!samples) return 1;
  auto& s = *samples;
  for (const std::string scheme : {"asset", "media"}) {
    std::vector<double> beyond;
    for (std::size_t i = 0; i < s[scheme + "-longest"].size() && i < s["idle-longest"].size(); ++i) {
      beyond.push_back(s[scheme + "-longest"][i] - s["idle-longest"][i]);
    }
    pixorra::bench::report_value("stream_window",
                                 fmt::format("{} MiB via {}: longest call beyond the longest idle one", mib, scheme),
                                 beyond, "ms", 1, pixorra::bench::at_most(33));
    pixorra::bench::report_ratio("stream_window", fmt::format("  {}: median call vs idle", scheme),
                                 s[scheme + "-median"], s["idle-median"], "ms", 1, std::nullopt);
    pixorra::bench::report_value("stream_window", fmt::format("  {}: transfer rate", scheme), s[scheme + "-rate"],
                                 "MiB/s", 1, std::nullopt);
  }
  return 0;
}
