// The Vault in the real window at 1,000 / 10,000 / 100,000 items, each vault written
// straight into vault.db with varied real thumbnails before the app starts.
// vault_window/measure.mjs drives the app through WebKitWebDriver (the end-to-end
// harness), starting it afresh every round, and reports its samples; this prints their
// medians and spreads beside the goals:
//   - the first opening after start: Vault clicked → the first card's image painted (goal
//     1 s at 10k, 2 s at 100k), and the images of every card in view painted (no goal);
//     within it, the first image decoded → painted (no goal: under a virtual display
//     without a GPU, WebKit's compositing draws with software GL and this frame comes up
//     to seconds late; with WEBKIT_DISABLE_COMPOSITING_MODE=1 it comes within a frame or
//     two: the delay is software compositing, not the page);
//   - a search typed key by key: end of the 300 ms debounce after the last key → the first
//     card of the narrowed grid painted with its image, for a hit-rich text ("c") and a
//     rare one ("zebra") (goal 300 ms at 10k and 100k);
//   - the grid scrolled in one step to a part not shown yet -> every card in view filled
//     (no goal: the pages of the listing are asked for as they come into view);
//   - the longest time between two frames while the grid is scrolled through top to
//     bottom (goal 100 ms at 10k and 100k), beside the same when idle (what the machine allows);
//   - Editor clicked → its list of the vault's videos on screen (goal 1 s at 10k and 100k).
// Run it through bench/run.sh, which gives it a display, a session bus and a throw-away home.
//   vault_window_bench [--rounds N] [--items N ...]
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/compare.h"

namespace {

using pixorra::bench::at_most;
using pixorra::bench::Goal;

// Runs the measuring script for one vault size; answers its samples by measure, or none
// when it failed (its messages are on standard error).
std::optional<std::map<std::string, std::vector<double>>> measure(int items, int rounds) {
  return pixorra::bench::read_samples(
      fmt::format("'{}' node '{}' {} {}", PIXORRA_BENCH_WITH_NODE, PIXORRA_BENCH_MEASURE, items, rounds));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = pixorra::bench::rounds_or(5);
  std::vector<int> sizes;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--items") sizes.push_back(std::max(1, std::atoi(argv[i + 1])));
  }
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no display: run bench/run.sh vault_window\n");
    return 2;
  }
  ::setenv("PIXORRA_APP", PIXORRA_BENCH_APP, 1);

  for (int items : sizes) {
    auto samples = measure(items, rounds);
    if (!samples) return 1;
    // The goals are set for 10,000 and 100,000 items; smaller vaults are shown for the trend.
    auto goal = [&](std::optional<Goal> at_10k, std::optional<Goal> at_100k) -> std::optional<Goal> {
      if (items >= 100000) return at_100k;
      if (items >= 10000) return at_10k;
      return std::nullopt;
    };
    auto row = [&](const char* key, std::string_view text, std::optional<Goal> g) {
      pixorra::bench::report_value("vault_window", fmt::format("{} items: {}", items, text), (*samples)[key], "ms", 1,
                                   g);
    };
    row("open", "first open after start: Vault clicked -> first card's image painted",
        goal(at_most(1000), at_most(2000)));
    row("previews", "  first open: Vault clicked -> images in view painted", std::nullopt);
    row("decoded-to-painted", "  first open: first card's image decoded -> painted", std::nullopt);
    row("search-c", "search \"c\" typed, debounce end -> first card's image painted", goal(at_most(300), at_most(300)));
    row("search-zebra", "search \"zebra\" typed, debounce end -> first card's image painted",
        goal(at_most(300), at_most(300)));
    row("jump", "grid scrolled to a part not shown -> cards in view filled", std::nullopt);
    row("scroll-longest-frame", "longest frame scrolling the whole grid", goal(at_most(100), at_most(100)));
    row("idle-longest-frame", "  longest frame idle (the machine's floor)", std::nullopt);
    row("editor-open", "Editor clicked -> its vault videos on screen", goal(at_most(1000), at_most(1000)));
  }
  return 0;
}
