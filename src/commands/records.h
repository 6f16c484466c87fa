#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace pixorra::commands {

// The "request" argument of "save_to_vault".
struct SaveToVaultRequest {
  std::string prompt;
  std::optional<std::string> caption;
  std::string file_path;
  std::optional<std::string> aspect_ratio;
  bool is_favorite = false;
};

// One clip of "export_edited_video": a range of a source video, in seconds.
struct EditSegment {
  std::string file_path;
  double start_seconds = 0;
  double end_seconds = 0;
};

// The caption burned into an exported edit.
struct CaptionBurnOptions {
  std::string text;
  std::string position;
  std::uint32_t font_size = 0;
};

}  // namespace pixorra::commands

namespace pixorra::json {

template <>
struct RecordTraits<commands::SaveToVaultRequest> {
  using T = commands::SaveToVaultRequest;
  static constexpr std::string_view name = "SaveToVaultRequest";
  static constexpr auto fields =
      std::make_tuple(field("prompt", &T::prompt), field("caption", &T::caption), field("filePath", &T::file_path),
                      field("aspectRatio", &T::aspect_ratio), field("isFavorite", &T::is_favorite));
};

template <>
struct RecordTraits<commands::EditSegment> {
  using T = commands::EditSegment;
  static constexpr std::string_view name = "EditSegment";
  static constexpr auto fields = std::make_tuple(
      field("filePath", &T::file_path), field("startSeconds", &T::start_seconds), field("endSeconds", &T::end_seconds));
};

template <>
struct RecordTraits<commands::CaptionBurnOptions> {
  using T = commands::CaptionBurnOptions;
  static constexpr std::string_view name = "CaptionBurnOptions";
  static constexpr auto fields =
      std::make_tuple(field("text", &T::text), field("position", &T::position), field("fontSize", &T::font_size));
};

}  // namespace pixorra::json
