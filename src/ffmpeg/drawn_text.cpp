#include "ffmpeg/drawn_text.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ffmpeg/font_file.h"
#include "util/text.h"

namespace pixorra::ffmpeg {
namespace {

// The font's characters, read once: for each, whether its glyph leaves a mark.
class Coverage {
 public:
  static const Coverage& of_font() {
    static const Coverage coverage = read();
    return coverage;
  }

  // Whether the font could be read: a font always has characters.
  bool known() const { return !characters_.empty(); }
  bool has_glyph(char32_t c) const { return find(c) != nullptr; }
  bool has_ink(char32_t c) const {
    const auto* found = find(c);
    return found && found->second;
  }

 private:
  static Coverage read() {
    Coverage coverage;
    auto font = FontFace::open();
    if (!font) return coverage;
    FT_Face face = font->get();
    FT_UInt glyph = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0; c = FT_Get_Next_Char(face, c, &glyph)) {
      // An outline with no contour (a space, a zero-width character) draws nothing.
      const bool ink = FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) == 0 &&
                       face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_contours > 0;
      coverage.characters_.emplace_back(static_cast<char32_t>(c), ink);
    }
    std::ranges::sort(coverage.characters_);
    return coverage;
  }

  const std::pair<char32_t, bool>* find(char32_t c) const {
    auto at = std::ranges::lower_bound(characters_, c, {}, &std::pair<char32_t, bool>::first);
    return at != characters_.end() && at->first == c ? &*at : nullptr;
  }

  std::vector<std::pair<char32_t, bool>> characters_;
};

// Characters that format others and are never seen themselves (Unicode's
// Default_Ignorable_Code_Point): joiners, direction marks, variation
// selectors, the soft hyphen. The font draws some of them as visible marks.
bool is_default_ignorable(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 ||
         (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

}  // namespace

std::u32string drawn_code_points(std::string_view text) {
  const Coverage& font = Coverage::of_font();
  std::u32string drawn;
  drawn.reserve(text.size());
  for (char32_t c : util::decode_utf8_lossy(text)) {
    if (util::is_control(c)) {
      drawn += U' ';  // drawtext would break the line, jump to a tab stop, or end the text at a NUL
    } else if (is_default_ignorable(c)) {
      continue;
    } else if (!font.known() || font.has_glyph(c)) {
      drawn += c;
    } else if (util::is_white_space(c)) {
      drawn += U' ';
    }
  }
  return drawn;
}

std::string drawn_text(std::string_view text) {
  return util::encode_utf8(drawn_code_points(text));
}

std::string visible_text(std::string_view text) {
  const Coverage& font = Coverage::of_font();
  const std::u32string drawn = drawn_code_points(text);
  const bool marked =
      std::ranges::any_of(drawn, [&](char32_t c) { return font.known() ? font.has_ink(c) : !util::is_white_space(c); });
  if (!marked) return {};
  return std::string(util::trim_white_space(util::encode_utf8(drawn)));
}

}  // namespace pixorra::ffmpeg
