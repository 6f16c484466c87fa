#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pixorra::testing {

// Writes a width × height image with `bands` bands (1 grey, 2 grey + alpha,
// 3 RGB, 4 RGBA) through libvips; the format follows the path's extension
// (.png, .jpg, .webp, .gif, …). Throws on failure.
void write_test_image(const std::filesystem::path& path, int width, int height, int bands = 3);

struct ImageInfo {
  int width = 0;
  int height = 0;
  int bands = 0;
  std::string loader;  // libvips' loader name, e.g. "jpegload"
};

// Decodes the file's header through libvips. Throws on failure.
ImageInfo read_image_info(const std::filesystem::path& path);

// The band values of the pixel at (x, y), decoded through libvips. Throws on failure.
std::vector<double> read_pixel(const std::filesystem::path& path, int x, int y);

// The bytes of a PNG whose header claims `width` × `height` pixels, followed by
// a few bytes of image data: a decompression bomb needs nothing more.
std::string png_declaring_size(std::uint32_t width, std::uint32_t height);

}  // namespace pixorra::testing
