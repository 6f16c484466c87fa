#include "platform/mime_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace pixorra::platform {

std::string_view content_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {"html", "text/html"},   {"htm", "text/html"},         {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"},     {"json", "application/json"}, {"svg", "image/svg+xml"},  {"png", "image/png"},
      {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"},       {"gif", "image/gif"},      {"webp", "image/webp"},
      {"ico", "image/x-icon"}, {"woff2", "font/woff2"},      {"txt", "text/plain"},     {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},    {"mov", "video/quicktime"},   {"webm", "video/webm"},    {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},    {"wav", "audio/wav"},         {"ogg", "audio/ogg"},      {"aac", "audio/aac"},
  }};
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (known == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace pixorra::platform
