#include "storage/thumbnail.h"

#include <fmt/format.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>

#include "storage/data_dir.h"
#include "storage/file_io.h"

namespace pixorra::storage {
namespace {

constexpr std::uint32_t kLongSide = 320;
constexpr int kJpegQuality = 75;
// 16384 × 16384: far above any generated image or camera photo, far below what
// a decompression bomb declares.
constexpr std::uint64_t kMaxPixels = 16384ull * 16384ull;
// Decodes at once, and threads per decode: a burst of calls waits for a turn
// instead of starting a pipeline of threads each.
constexpr std::ptrdiff_t kMaxConcurrentDecodes = 2;
constexpr int kThreadsPerDecode = 4;
// The decoders of the common raster formats; every other loader (SVG, PDF,
// ImageMagick, matrix, CSV, ...) stays blocked.
constexpr const char* kAllowedLoaders[] = {"VipsForeignLoadJpeg",  "VipsForeignLoadPng",  "VipsForeignLoadWebp",
                                           "VipsForeignLoadNsgif", "VipsForeignLoadTiff", "VipsForeignLoadHeif"};

// Owns one reference to a VipsImage.
class Image {
 public:
  Image() = default;
  explicit Image(VipsImage* image) : image_(image) {}
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Image(Image&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
  Image& operator=(Image&& other) noexcept {
    std::swap(image_, other.image_);
    return *this;
  }
  ~Image() {
    if (image_ != nullptr) g_object_unref(image_);
  }
  VipsImage* get() const { return image_; }
  VipsImage** out() { return &image_; }

 private:
  VipsImage* image_ = nullptr;
};

// libvips keeps its error text per thread; take it and clear it.
AppError vips_failure(std::string_view what) {
  std::string detail = vips_error_buffer();
  vips_error_clear();
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  if (detail.empty()) return AppError::image(std::string(what));
  return AppError::image(std::string(what) + ": " + detail);
}

Result<void> ensure_vips() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    ready = vips_init("pixorra") == 0;
    if (!ready) return;
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : kAllowedLoaders) vips_operation_block_set(loader, FALSE);
    vips_concurrency_set(kThreadsPerDecode);
    // Nothing is decoded twice; a cache would only keep sources and their files open.
    vips_cache_set_max(0);
  });
  if (!ready) return fail(vips_failure("The image library could not start"));
  return {};
}

// Holds one of the decode turns for its scope.
class DecodeTurn {
 public:
  DecodeTurn() { turns().acquire(); }
  DecodeTurn(const DecodeTurn&) = delete;
  DecodeTurn& operator=(const DecodeTurn&) = delete;
  ~DecodeTurn() { turns().release(); }

 private:
  static std::counting_semaphore<kMaxConcurrentDecodes>& turns() {
    static std::counting_semaphore<kMaxConcurrentDecodes> semaphore(kMaxConcurrentDecodes);
    return semaphore;
  }
};

// Owns one reference to a VipsSource.
struct SourceUnref {
  void operator()(VipsSource* source) const { g_object_unref(source); }
};
using SourcePtr = std::unique_ptr<VipsSource, SourceUnref>;

}  // namespace

PixelSize thumbnail_size(PixelSize source) {
  auto [w, h] = source;
  if (w == 0 || h == 0) return source;
  // The box is computed in single precision, multiplying first, and truncated.
  PixelSize box;
  if (w > h) {
    box = {kLongSide, static_cast<std::uint32_t>(static_cast<float>(h) * 320.0f / static_cast<float>(w))};
  } else {
    box = {static_cast<std::uint32_t>(static_cast<float>(w) * 320.0f / static_cast<float>(h)), kLongSide};
  }
  // A very long, thin image truncates its short side to 0, which would scale
  // the whole image to a single pixel; keep at least one pixel of it instead.
  box.width = std::max<std::uint32_t>(box.width, 1);
  box.height = std::max<std::uint32_t>(box.height, 1);
  if (box == source) return source;
  double scale = std::min(static_cast<double>(box.width) / w, static_cast<double>(box.height) / h);
  auto side = [scale](std::uint32_t old) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(old) * scale)));
  };
  return {side(w), side(h)};
}

Result<std::filesystem::path> create_thumbnail(const std::filesystem::path& source, std::string_view id) {
  auto target = TRY(thumbnails_dir()) / (std::string(id) + "_thumb.jpg");
  TRY(ensure_vips());
  // The decoder reads the descriptor opened here, so what is decoded is what
  // was checked: a FIFO or device never reaches it.
  auto file = open_regular_file(source);
  if (!file) return fail(AppError::image(file.error().message()));
  DecodeTurn turn;

  SourcePtr input(vips_source_new_from_descriptor(file->fd.get()));
  if (!input) return fail(vips_failure("Could not read image"));
  Image image(vips_image_new_from_source(input.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (image.get() == nullptr) return fail(vips_failure("Could not decode image"));
  // Only the header is read so far: refuse before any pixel is decoded.
  auto width = static_cast<std::uint64_t>(vips_image_get_width(image.get()));
  auto height = static_cast<std::uint64_t>(vips_image_get_height(image.get()));
  if (width * height > kMaxPixels) {
    return fail(AppError::image(
        fmt::format("the image is {} x {} pixels, more than the limit of {} pixels", width, height, kMaxPixels)));
  }

  // Keep the colour channels only: the alpha is dropped, not blended.
  if (vips_image_hasalpha(image.get())) {
    Image colour;
    int bands = vips_image_get_bands(image.get()) - 1;
    if (vips_extract_band(image.get(), colour.out(), 0, "n", bands, nullptr) != 0) {
      return fail(vips_failure("Could not drop the alpha channel"));
    }
    image = std::move(colour);
  }

  PixelSize from{static_cast<std::uint32_t>(vips_image_get_width(image.get())),
                 static_cast<std::uint32_t>(vips_image_get_height(image.get()))};
  PixelSize to = thumbnail_size(from);
  if (to != from) {
    Image resized;
    double hscale = static_cast<double>(to.width) / from.width;
    double vscale = static_cast<double>(to.height) / from.height;
    if (vips_resize(image.get(), resized.out(), hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) !=
        0) {
      return fail(vips_failure("Could not resize image"));
    }
    image = std::move(resized);
    // The resizer rounds its own way; trim a stray extra row or column so the
    // thumbnail has exactly the computed size.
    int width = vips_image_get_width(image.get());
    int height = vips_image_get_height(image.get());
    if (width != static_cast<int>(to.width) || height != static_cast<int>(to.height)) {
      Image exact;
      if (vips_gravity(image.get(), exact.out(), VIPS_COMPASS_DIRECTION_NORTH_WEST, static_cast<int>(to.width),
                       static_cast<int>(to.height), "extend", VIPS_EXTEND_COPY, nullptr) != 0) {
        return fail(vips_failure("Could not resize image"));
      }
      image = std::move(exact);
    }
  }

  void* jpeg = nullptr;
  std::size_t length = 0;
  if (vips_jpegsave_buffer(image.get(), &jpeg, &length, "Q", kJpegQuality, nullptr) != 0) {
    return fail(vips_failure("Could not write thumbnail"));
  }
  std::unique_ptr<void, decltype(&g_free)> owned(jpeg, &g_free);
  // Replaced whole, so the page never shows half a thumbnail.
  if (auto written = write_file(target, std::string_view(static_cast<const char*>(jpeg), length)); !written) {
    return fail(AppError::image("Could not write thumbnail: " + written.error().message()));
  }
  return target;
}

}  // namespace pixorra::storage
