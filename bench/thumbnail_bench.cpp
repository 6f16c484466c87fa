// A thumbnail of a large PNG ("create_thumbnail", as the vault makes it) against
// libvips' own thumbnailer on the same file, like with like, in turns:
//   - in this process: create_thumbnail against vips_thumbnail and a JPEG save
//     at the same quality, both warm, with libvips' operation cache off so that
//     no round reuses an earlier one's work;
//   - a process of its own each: thumbnail_once (create_thumbnail in a small
//     program that loads only what it needs) against vipsthumbnail, both
//     started afresh every time, so both pay start-up and libvips' set-up.
// Both make the same 320 x 213 JPEG (quality 75). Goal: at most 1.2 each.
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "storage/thumbnail.h"
#include "support/compare.h"

namespace fs = std::filesystem;
using namespace pixorra::bench;

namespace {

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

// Whether `path` is a 320 x 213 image, the size both sides must make.
bool made_thumbnail(const fs::path& path) {
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (image == nullptr) {
    std::fprintf(stderr, "no thumbnail at %s\n", path.c_str());
    return false;
  }
  bool right = vips_image_get_width(image) == 320 && vips_image_get_height(image) == 213;
  if (!right)
    std::fprintf(stderr, "%s is %dx%d\n", path.c_str(), vips_image_get_width(image), vips_image_get_height(image));
  g_object_unref(image);
  return right;
}

// Times `work`, then checks (untimed) that it left a proper thumbnail at `output`.
Side making(const fs::path& output, std::function<bool()> work) {
  return [output, work = std::move(work)]() -> std::optional<double> {
    fs::remove(output);
    auto seconds = time_it(work);
    if (!seconds || !made_thumbnail(output)) return std::nullopt;
    return seconds;
  };
}

}  // namespace

int main() {
  if (VIPS_INIT("thumbnail_bench") != 0) return 1;
  vips_cache_set_max(0);
  auto root = fs::temp_directory_path() / ("pixorra-thumb-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  auto source = root / "large.png";
  if (!write_large_png(source)) {
    std::fprintf(stderr, "could not write the test image\n");
    return 1;
  }
  const fs::path ours_output = root / "Pixorra" / "thumbnails" / "bench_thumb.jpg";
  const fs::path vips_output = root / "vips.jpg";
  const int rounds = rounds_or(7);

  std::fprintf(stderr, "thumbnail of a 6000x4000 PNG, in this process (s):\n");
  auto in_process =
      take_turns(rounds, {"create_thumbnail", "vips_thumbnail"},
                 {making(ours_output, [&] { return pixorra::storage::create_thumbnail(source, "bench").has_value(); }),
                  making(vips_output, [&] {
                    VipsImage* thumbnail = nullptr;
                    if (vips_thumbnail(source.c_str(), &thumbnail, 320, nullptr) != 0) return false;
                    bool saved = vips_jpegsave(thumbnail, vips_output.c_str(), "Q", 75, nullptr) == 0;
                    g_object_unref(thumbnail);
                    return saved;
                  })});

  std::fprintf(stderr, "thumbnail of a 6000x4000 PNG, a process of its own each (s):\n");
  auto own_process = take_turns(
      rounds, {"thumbnail_once", "vipsthumbnail"},
      {making(ours_output,
              [&] {
                return run_command(PIXORRA_BENCH_THUMBNAIL_ONCE, {source.string(), "bench"});
              }),
       making(vips_output, [&] {
         return run_command("vipsthumbnail", {source.string(), "-s", "320", "-o", vips_output.string() + "[Q=75]"});
       })});
  fs::remove_all(root);
  if (!in_process || !own_process) return 1;

  report_ratio("thumbnail", "6000x4000 PNG, in-process vs vips_thumbnail", (*in_process)[0], (*in_process)[1], "ms",
               1e3, at_most(1.2));
  report_ratio("thumbnail", "6000x4000 PNG, own process vs vipsthumbnail", (*own_process)[0], (*own_process)[1], "ms",
               1e3, at_most(1.2));
  return 0;
}
