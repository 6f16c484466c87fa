#include "ffmpeg/text_fit.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "ffmpeg/drawtext.h"
#include "util/text.h"

namespace pixorra::ffmpeg {
namespace {

struct LibraryDeleter {
  void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};

// The drawtext font, opened once per caption.
class Font {
 public:
  static std::optional<Font> open() {
    Font font;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return std::nullopt;
    font.library_.reset(library);
    FT_Face face = nullptr;
    if (FT_New_Face(library, std::string(drawtext_font_file()).c_str(), 0, &face) != 0) return std::nullopt;
    font.face_.reset(face);
    return font;
  }

  // drawtext's tab stop: four spaces at the size it starts with; 0 when unknown.
  int tab_stop(std::uint32_t start_size) {
    if (FT_Set_Pixel_Sizes(face_.get(), 0, start_size) != 0) return 0;
    if (FT_Load_Char(face_.get(), U' ', FT_LOAD_DEFAULT) != 0) return 0;
    return 4 * static_cast<int>(face_->glyph->advance.x >> 6);
  }

  // drawtext's layout at one size: glyph advances and kerning whole pixels
  // (kerning looked up by character code, as drawtext does), the height from
  // the rendered glyphs' highest to lowest pixel, lines stacked by it.
  // `tab` is the tab stop in pixels (tab_stop).
  std::optional<TextBox> layout(const std::u32string& text, std::uint32_t size, int tab) {
    if (FT_Set_Pixel_Sizes(face_.get(), 0, size) != 0) return std::nullopt;
    const bool kerning = FT_HAS_KERNING(face_.get());
    std::map<char32_t, Glyph> glyphs;
    int top = -32000, bottom = 32000;
    for (char32_t c : text) {
      auto [at, added] = glyphs.try_emplace(c);
      if (added && !load(c, at->second)) return std::nullopt;
      top = std::max(top, at->second.top);
      bottom = std::min(bottom, at->second.bottom);
    }
    const int line_height = text.empty() ? 0 : top - bottom;

    int x = 0, y = 0, widest = 0;
    char32_t previous = 0;
    bool has_previous = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char32_t c = text[i];
      if (i > 0 && text[i - 1] == U'\r' && c == U'\n') continue;
      if (c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v') {
        widest = std::max(widest, x);
        y += line_height;
        x = 0;
        continue;  // drawtext kerns the next line's first glyph against this one's last
      }
      if (kerning && has_previous && c != 0) {
        FT_Vector delta{};
        if (FT_Get_Kerning(face_.get(), previous, c, FT_KERNING_DEFAULT, &delta) == 0)
          x += static_cast<int>(delta.x >> 6);
      }
      if (c == U'\t' && tab > 0)
        x = (x / tab + 1) * tab;
      else
        x += glyphs[c].advance;
      previous = c;
      has_previous = true;
    }
    return TextBox{std::max(widest, x), y + line_height};
  }

 private:
  struct Glyph {
    int advance = 0, top = 0, bottom = 0;
  };

  bool load(char32_t c, Glyph& glyph) {
    if (FT_Load_Char(face_.get(), c, FT_LOAD_DEFAULT) != 0) return false;
    glyph.advance = static_cast<int>(face_->glyph->advance.x >> 6);
    if (FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
    glyph.top = face_->glyph->bitmap_top;
    glyph.bottom = glyph.top - static_cast<int>(face_->glyph->bitmap.rows);
    return true;
  }

  std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDeleter> library_;
  std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter> face_;
};

// The text as drawtext receives it after the escaping.
std::u32string as_drawn(std::string_view text) {
  std::u32string drawn;
  for (char32_t c : util::decode_utf8_lossy(text)) {
    if (c == U'\0') continue;
    drawn.push_back(c == U'\n' ? U' ' : c);
  }
  return drawn;
}

}  // namespace

std::optional<TextBox> drawn_text_box(std::string_view text, std::uint32_t size, std::uint32_t tab_size) {
  auto font = Font::open();
  if (!font) return std::nullopt;
  const int tab = font->tab_stop(tab_size);
  return font->layout(as_drawn(text), size, tab);
}

std::string fitted_font_size(std::string_view text, std::uint32_t size, const TextRoom& room) {
  auto font = Font::open();
  if (!font || size <= 1) return std::to_string(size);
  const std::u32string drawn = as_drawn(text);
  const int tab = font->tab_stop(size);
  // Sizes 2…size each add one while the box at that size still fits. Widths
  // and heights are carried forward as running maxima, so that a size is only
  // reached when every smaller one fits too.
  std::vector<std::string> steps;
  int width = 0, height = 0;
  for (std::uint32_t s = 2; s <= size; ++s) {
    auto box = font->layout(drawn, s, tab);
    if (!box) return std::to_string(size);
    width = std::max(width, box->width);
    height = std::max(height, box->height);
    steps.push_back(fmt::format("gte(ld(0),{})*gte(ld(1),{})", width, height));
  }
  // ffmpeg's expressions take at most 100 terms in a row: sum them in groups.
  std::string sum = "1";
  for (std::size_t i = 0; i < steps.size(); i += 10) {
    auto group = std::span(steps).subspan(i, std::min<std::size_t>(10, steps.size() - i));
    sum += fmt::format("+({})", fmt::join(group, "+"));
  }
  // drawtext first evaluates the size before it knows the frame (w is 0 then)
  // and measures its tab stops at that size: it gets the chosen size there.
  // The border's smoothed edge may reach one pixel past it.
  const std::uint32_t edges = 2 * (room.border + 1);
  return fmt::format("'if(gt(w,0),st(0,w*{}-{});st(1,h*{}-{});{},{})'", room.width_share, edges, room.height_share,
                     edges, sum, size);
}

}  // namespace pixorra::ffmpeg
