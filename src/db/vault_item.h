#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace pixorra::db {

// One stored image or video. Field order is the order of the JSON keys and of
// the item columns.
struct VaultItem {
  std::string id;
  std::string prompt;
  std::optional<std::string> caption;
  std::string file_path;
  std::optional<std::string> thumbnail_path;
  std::string media_type = "image";
  std::optional<std::string> aspect_ratio;
  std::optional<std::uint32_t> duration;
  bool is_favorite = false;
  bool is_template = false;
  std::optional<std::string> tags;
  std::optional<std::string> format_id;
  std::optional<std::string> format_overlay;
  std::string created_at;

  bool operator==(const VaultItem&) const = default;
};

// One stored row as read, its texts pointing into the statement's current row:
// for answers written straight from the rows, without copying each text twice.
struct VaultItemView {
  std::string_view id;
  std::string_view prompt;
  std::optional<std::string_view> caption;
  std::string_view file_path;
  std::optional<std::string_view> thumbnail_path;
  std::string_view media_type;
  std::optional<std::string_view> aspect_ratio;
  std::optional<std::uint32_t> duration;
  bool is_favorite = false;
  bool is_template = false;
  std::optional<std::string_view> tags;
  std::optional<std::string_view> format_id;
  std::optional<std::string_view> format_overlay;
  std::string_view created_at;

  VaultItem to_item() const;
};

// The JSON keys of an item and its view, in order.
template <typename T>
constexpr auto vault_item_fields() {
  using json::field;
  return std::make_tuple(
      field("id", &T::id), field("prompt", &T::prompt), field("caption", &T::caption), field("filePath", &T::file_path),
      field("thumbnailPath", &T::thumbnail_path), field("mediaType", &T::media_type),
      field("aspectRatio", &T::aspect_ratio), field("duration", &T::duration), field("isFavorite", &T::is_favorite),
      field("isTemplate", &T::is_template), field("tags", &T::tags), field("formatId", &T::format_id),
      field("formatOverlay", &T::format_overlay), field("createdAt", &T::created_at));
}

}  // namespace pixorra::db

namespace pixorra::json {

template <>
struct RecordTraits<db::VaultItem> {
  static constexpr std::string_view name = "VaultItem";
  static constexpr auto fields = db::vault_item_fields<db::VaultItem>();
};

template <>
struct RecordTraits<db::VaultItemView> {
  static constexpr std::string_view name = "VaultItem";
  static constexpr auto fields = db::vault_item_fields<db::VaultItemView>();
};

}  // namespace pixorra::json
