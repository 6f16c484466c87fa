#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::storage {

// Width and height in pixels.
struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The size a thumbnail of an image of `source` size gets: fitted into a box
// whose long side is 320 and whose short side is truncated; small images grow.
PixelSize thumbnail_size(PixelSize source);

// Decodes the image (the decoder is chosen by the file's content), scales it
// with Lanczos3 to thumbnail_size() and writes it as JPEG (quality 75, alpha
// dropped) to thumbnails_dir()/"<id>_thumb.jpg". Failure: AppError::Image.
Result<std::filesystem::path> create_thumbnail(const std::filesystem::path& source, std::string_view id);

}  // namespace pixorra::storage
