#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brand/brand_kit.h"
#include "error/app_error.h"
#include "json/record.h"

namespace pixorra::brand::compose {

// The texts a brand format draws on an image; each format uses some of them.
struct FormatOverlay {
  std::optional<std::string> top_text;
  std::optional<std::string> bottom_text;
  std::optional<std::string> headline;
  std::optional<std::string> quote;
  std::optional<std::string> attribution;
  std::optional<std::string> label;

  bool operator==(const FormatOverlay&) const = default;
};

// The five format ids, exact and case-sensitive ("none" is not one of them).
inline constexpr std::string_view kFormatIds[] = {"impact-meme", "quote-card", "vertical-headline", "split-label",
                                                  "brand-bar"};

// The overlay as stored with a vault item: compact, all six keys, null for none.
std::string overlay_json_text(const FormatOverlay& overlay);

// What the font draws of the text, trimmed (see ffmpeg::visible_text), or none
// when the text is absent or nothing of it would be seen.
std::optional<std::string> text_or_none(const std::optional<std::string>& text);

// A centred line of text at height `y` (an ffmpeg expression).
std::string drawtext_line(std::string_view text, std::string_view y, std::uint32_t size, std::string_view colour);

// A centred white text in the band of height `bar_height` at the image's bottom edge.
std::string drawtext_in_bar(std::string_view text, std::uint32_t bar_height, std::uint32_t size);

// The kit's primaryColor as "0x" and six hex digits; anything else gives 0x1e3a8a.
std::string bar_colour(const BrandKit& kit);

// The filters a format draws, in order. Unknown ids: Other("Unknown format: <id>").
Result<std::vector<std::string>> format_filters(std::string_view format_id, const FormatOverlay& overlay,
                                                const BrandKit& kit);

// Draws the format (and the kit's watermark when it is on and its file exists)
// onto `source` in one ffmpeg run, writing the media directory's "<id>_branded.png";
// with nothing to draw, the source is copied byte for byte. The source is never
// changed. Answers the branded image's path.
Result<std::filesystem::path> apply_and_save(const std::filesystem::path& source, std::string_view id,
                                             std::string_view format_id, const FormatOverlay& overlay,
                                             const BrandKit& kit);

}  // namespace pixorra::brand::compose

namespace pixorra::json {

template <>
struct RecordTraits<brand::compose::FormatOverlay> {
  using T = brand::compose::FormatOverlay;
  static constexpr std::string_view name = "FormatOverlay";
  static constexpr auto fields = std::make_tuple(field("topText", &T::top_text), field("bottomText", &T::bottom_text),
                                                 field("headline", &T::headline), field("quote", &T::quote),
                                                 field("attribution", &T::attribution), field("label", &T::label));
};

}  // namespace pixorra::json
