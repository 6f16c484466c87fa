// Thumbnail of a large PNG against `vipsthumbnail` on the same file in the same
// run; prints the ratio (goal: at most 1.2).
#include <vips/vips.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "storage/thumbnail.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A noisy 6000 x 4000 RGB PNG, so the decoder has real work to do.
bool write_large_png(const fs::path& path) {
  VipsImage* noise = nullptr;
  VipsImage* rgb = nullptr;
  if (vips_gaussnoise(&noise, 6000, 4000, "mean", 128.0, "sigma", 40.0, nullptr) != 0) return false;
  VipsImage* bands[3] = {noise, noise, noise};
  int failed = vips_bandjoin(bands, &rgb, 3, nullptr);
  g_object_unref(noise);
  if (failed != 0) return false;
  VipsImage* bytes = nullptr;
  failed = vips_cast_uchar(rgb, &bytes, nullptr);
  g_object_unref(rgb);
  if (failed != 0) return false;
  failed = vips_pngsave(bytes, path.c_str(), "compression", 1, nullptr);
  g_object_unref(bytes);
  return failed == 0;
}

}  // namespace

int main() {
  if (VIPS_INIT("thumbnail_bench") != 0) return 1;
  auto root = fs::temp_directory_path() / ("pixorra-thumb-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  auto source = root / "large.png";
  if (!write_large_png(source)) {
    std::fprintf(stderr, "could not write the test image\n");
    return 1;
  }
  constexpr int kRuns = 5;
  double ours = 1e9, theirs = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    auto made = pixorra::storage::create_thumbnail(source, "bench");
    ours = std::min(ours, seconds_since(start));
    if (!made) {
      std::fprintf(stderr, "create_thumbnail failed: %s\n", made.error().display().c_str());
      return 1;
    }
    auto command = "vipsthumbnail '" + source.string() + "' -s 320 -o '" + (root / "vips.jpg").string() +
                   "[Q=75]' >/dev/null 2>&1";
    start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "vipsthumbnail failed (is libvips-tools installed?)\n");
      return 1;
    }
    theirs = std::min(theirs, seconds_since(start));
  }
  std::printf("thumbnail of 6000x4000 PNG: ours %.1f ms, vipsthumbnail %.1f ms, ratio %.2f (goal <= 1.2)\n", ours * 1e3,
              theirs * 1e3, ours / theirs);
  fs::remove_all(root);
  return 0;
}
