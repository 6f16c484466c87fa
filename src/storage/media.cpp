#include "storage/media.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "util/encoding.h"
#include "util/text.h"

namespace pixorra::storage {
namespace {

// The text after the last "." of the file name; none for a name without one
// (a leading dot alone does not start an extension).
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  auto extension = path.filename().extension().string();
  if (extension.empty()) return std::nullopt;
  return extension.substr(1);
}

// Sorted by extension for binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 58> kMimeTypes{{
    {"3gp", "video/3gpp"},
    {"aac", "audio/aac"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jfif", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/javascript"},
    {"json", "application/json"},
    {"jxl", "image/jxl"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/x-m4v"},
    {"mjs", "application/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/mp2t"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"wmv", "video/x-ms-wmv"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml"},
    {"yaml", "application/x-yaml"},
    {"yml", "application/x-yaml"},
    {"zip", "application/zip"},
    {"zst", "application/zstd"},
}};

}  // namespace

Result<std::filesystem::path> media_file_path(std::string_view file_name) {
  return TRY(vault_media_dir()) / std::filesystem::path(std::string(file_name));
}

Result<std::filesystem::path> copy_image_as_thumbnail(const std::filesystem::path& source, std::string_view id) {
  auto extension = extension_of(source);
  if (!extension || !util::is_valid_utf8(*extension)) extension = "jpg";
  auto target = TRY(thumbnails_dir()) / (std::string(id) + "_thumb." + *extension);
  TRY(copy_file_content(source, target));
  return target;
}

std::string mime_type_for_path(const std::filesystem::path& path) {
  static_assert(std::ranges::is_sorted(kMimeTypes, {}, &std::pair<std::string_view, std::string_view>::first));
  constexpr std::string_view kUnknown = "application/octet-stream";
  auto extension = extension_of(path);
  if (!extension || !util::is_valid_utf8(*extension)) return std::string(kUnknown);
  std::ranges::transform(*extension, extension->begin(),
                         [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  auto found = std::ranges::lower_bound(kMimeTypes, std::string_view(*extension), {},
                                        &std::pair<std::string_view, std::string_view>::first);
  if (found == kMimeTypes.end() || found->first != *extension) return std::string(kUnknown);
  return std::string(found->second);
}

Result<std::string> file_as_data_url(const std::filesystem::path& path) {
  auto bytes = TRY(read_regular_file(path, kMaxDataUrlSourceBytes));
  return "data:" + mime_type_for_path(path) + ";base64," + util::base64_encode(bytes);
}

}  // namespace pixorra::storage
