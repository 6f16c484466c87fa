#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace pixorra::grok {

// One result of generation, editing or branding as the page receives it.
struct GeneratedMedia {
  std::string id;
  std::string file_path;
  std::optional<std::string> thumbnail_path;
  std::string prompt;
  std::optional<std::string> url;
  std::string media_type;
  std::optional<std::uint32_t> duration;  // whole seconds, videos only
};

}  // namespace pixorra::grok

namespace pixorra::json {

template <>
struct RecordTraits<grok::GeneratedMedia> {
  using T = grok::GeneratedMedia;
  static constexpr std::string_view name = "GeneratedMedia";
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("filePath", &T::file_path), field("thumbnailPath", &T::thumbnail_path),
                      field("prompt", &T::prompt), field("url", &T::url), field("mediaType", &T::media_type),
                      field("duration", &T::duration));
};

}  // namespace pixorra::json
