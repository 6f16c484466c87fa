#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "json/record.h"

namespace pixorra::brand {

// The user's brand settings, stored as "brand_kit.json" in the data directory.
struct BrandKit {
  std::string name = "My Brand";
  std::string primary_color = "#1e3a8a";
  std::string accent_color = "#dc2626";
  std::optional<std::string> watermark_path;
  bool show_watermark = false;
  std::uint32_t top_font_size = 48;
  std::uint32_t bottom_font_size = 42;

  bool operator==(const BrandKit&) const = default;
};

// The stored kit; with no file yet, the default kit, which is then stored. A
// file that cannot be read is Io; one that is no kit is Other("Invalid brand
// kit: …"). Loading never rewrites an existing file.
Result<BrandKit> load_brand_kit();

// Replaces "brand_kit.json" with the kit, pretty-printed with a two-space indent.
Result<void> save_brand_kit(const BrandKit& kit);

// The kit as the text stored in "brand_kit.json".
std::string brand_kit_file_text(const BrandKit& kit);

// Copies `source` into the data directory's "brand" folder as
// "watermark_<id>.<source's extension, or png>" and answers the copy's path.
Result<std::filesystem::path> copy_watermark(const std::filesystem::path& source, std::string_view id);

// The media directory joined with "<id>_branded.png".
Result<std::filesystem::path> branded_image_path(std::string_view id);

}  // namespace pixorra::brand

namespace pixorra::json {

template <>
struct RecordTraits<brand::BrandKit> {
  using T = brand::BrandKit;
  static constexpr std::string_view name = "BrandKit";
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("primaryColor", &T::primary_color), field("accentColor", &T::accent_color),
      field("watermarkPath", &T::watermark_path), field("showWatermark", &T::show_watermark),
      field("topFontSize", &T::top_font_size), field("bottomFontSize", &T::bottom_font_size));
};

}  // namespace pixorra::json
