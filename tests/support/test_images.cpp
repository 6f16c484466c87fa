/*
 * Makes and reads back small images for tests. The writer and both readers go through libvips,
 * started on first use, and turn its failures into exceptions carrying its error text. The PNG
 * with a claimed size is put together byte by byte instead, so no pixels of that size are ever
 * allocated.
 */
#include "support/test_images.h"

#include <vips/vips.h>

#include <stdexcept>

namespace pixorra::testing {
namespace {

void ensure_vips() {
  // The static runs vips_init once; a failed start is remembered, so later calls throw too.
  static const bool ready = vips_init("pixorra-tests") == 0;
  if (!ready) throw std::runtime_error("vips_init failed");
}

[[noreturn]] void vips_throw(const char* what) {
  // The text is copied before the buffer is cleared, so the next failure doesn't repeat it.
  std::string message = std::string(what) + ": " + vips_error_buffer();
  vips_error_clear();
  throw std::runtime_error(message);
}

}  // namespace

void write_test_image(const std::filesystem::path& path, int width, int height, int bands) {
  ensure_vips();
  VipsImage* black = nullptr;
  if (vips_black(&black, width, height, "bands", bands, nullptr) != 0) vips_throw("vips_black");
  // Some colour, a half-transparent alpha where there is one.
  double values[4] = {200, 120, 40, 128};
  double grey_alpha[2] = {90, 128};
  const double* add = bands == 2 ? grey_alpha : values;
  double ones[4] = {1, 1, 1, 1};
  VipsImage* coloured = nullptr;
  // Black is 0 in each band, so 0 * 1 + add paints one flat colour: 3 bands give 200, 120, 40.
  int failed = vips_linear(black, &coloured, ones, const_cast<double*>(add), bands, "uchar", TRUE, nullptr);
  // Released before the check, so a failure leaks nothing; coloured keeps its own reference.
  g_object_unref(black);
  if (failed != 0) vips_throw("vips_linear");
  coloured->Type = bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  failed = vips_image_write_to_file(coloured, path.c_str(), nullptr);
  g_object_unref(coloured);
  if (failed != 0) vips_throw("vips_image_write_to_file");
}

ImageInfo read_image_info(const std::filesystem::path& path) {
  ensure_vips();
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (image == nullptr) vips_throw("vips_image_new_from_file");
  ImageInfo info{vips_image_get_width(image), vips_image_get_height(image), vips_image_get_bands(image), {}};
  const char* loader = nullptr;
  // The loader string belongs to the image, so it is copied before the unref.
  if (vips_image_get_string(image, VIPS_META_LOADER, &loader) == 0 && loader != nullptr) info.loader = loader;
  g_object_unref(image);
  return info;
}

std::vector<double> read_pixel(const std::filesystem::path& path, int x, int y) {
  ensure_vips();
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (image == nullptr) vips_throw("vips_image_new_from_file");
  double* values = nullptr;
  int count = 0;
  int failed = vips_getpoint(image, &values, &count, x, y, nullptr);
  g_object_unref(image);
  if (failed != 0) vips_throw("vips_getpoint");
  std::vector<double> pixel(values, values + count);
  // The array was allocated for the caller, apart from the image, and is freed once copied.
  g_free(values);
  return pixel;
}

std::string png_declaring_size(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    // Most significant byte first: 258 becomes 00 00 01 02.
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto crc = [](const std::string& bytes) {
    std::uint32_t value = 0xffffffffu;
    for (unsigned char byte : bytes) {
      value ^= byte;
      // 0 - 1 wraps to all ones and 0 - 0 stays 0, so the constant is mixed in only when the low
      // bit was set.
      for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xedb88320u & (0u - (value & 1u)));
    }
    return value ^ 0xffffffffu;
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string body = type + data;
    // The length counts the data alone, while the checksum covers the type as well.
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc(body));
  };
  // 4 + 4 + 5 makes 13 bytes; the explicit length keeps the zero bytes, which would otherwise end
  // the literal.
  std::string header = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  std::string data("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", "");
}

}  // namespace pixorra::testing
