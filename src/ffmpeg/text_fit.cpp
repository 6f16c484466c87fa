#include "ffmpeg/text_fit.h"

#include <algorithm>
#include <map>

#include "ffmpeg/drawn_text.h"
#include "ffmpeg/font_file.h"
#include "util/text.h"

namespace pixorra::ffmpeg {
namespace {

// A line as drawtext measures it: its width, and its glyphs' highest and
// lowest pixel rows relative to the baseline.
struct Extent {
  int width = 0;
  int top = 0;
  int bottom = 0;
  int height() const { return top - bottom; }
};

// The drawtext font, opened once per caption.
class Font {
 public:
  static std::optional<Font> open() {
    auto face = FontFace::open();
    if (!face) return std::nullopt;
    return Font(std::move(*face));
  }

  // drawtext's layout of one line at one size: glyph advances and kerning in
  // whole pixels (kerning looked up by character code, as drawtext does), the
  // height from the rendered glyphs' highest to lowest pixel.
  std::optional<Extent> measure(std::u32string_view line, std::uint32_t size) {
    if (!use_size(size)) return std::nullopt;
    const bool kerning = FT_HAS_KERNING(face_.get());
    Extent extent{0, -32000, 32000};
    char32_t previous = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const Glyph* glyph = load(line[i]);
      if (!glyph) return std::nullopt;
      extent.top = std::max(extent.top, glyph->top);
      extent.bottom = std::min(extent.bottom, glyph->bottom);
      if (kerning && i > 0) {
        FT_Vector delta{};
        if (FT_Get_Kerning(face_.get(), previous, line[i], FT_KERNING_DEFAULT, &delta) == 0)
          extent.width += static_cast<int>(delta.x >> 6);
      }
      extent.width += glyph->advance;
      previous = line[i];
    }
    if (line.empty()) extent.top = extent.bottom = 0;
    return extent;
  }

 private:
  struct Glyph {
    int advance = 0, top = 0, bottom = 0;
  };

  explicit Font(FontFace face) : face_(std::move(face)) {}

  bool use_size(std::uint32_t size) {
    if (size == size_) return true;
    glyphs_.clear();
    size_ = 0;
    if (FT_Set_Pixel_Sizes(face_.get(), 0, size) != 0) return false;
    size_ = size;
    return true;
  }

  const Glyph* load(char32_t c) {
    if (auto found = glyphs_.find(c); found != glyphs_.end()) return &found->second;
    if (FT_Load_Char(face_.get(), c, FT_LOAD_DEFAULT) != 0) return nullptr;
    Glyph glyph;
    glyph.advance = static_cast<int>(face_.get()->glyph->advance.x >> 6);
    if (FT_Render_Glyph(face_.get()->glyph, FT_RENDER_MODE_NORMAL) != 0) return nullptr;
    glyph.top = face_.get()->glyph->bitmap_top;
    glyph.bottom = glyph.top - static_cast<int>(face_.get()->glyph->bitmap.rows);
    return &glyphs_.emplace(c, glyph).first->second;
  }

  FontFace face_;
  std::uint32_t size_ = 0;
  std::map<char32_t, Glyph> glyphs_;  // at size_
};

// Whether a line may not break before `c`: it joins the character before it
// (combining marks, joiners, variation selectors, emoji modifiers).
bool joins_previous(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF) || c == 0x200D;
}

// Breaks `text` into lines no wider than `width` at `size`: at spaces, and
// inside a word only where the word alone is wider. None when one character
// is wider than a line (or the font fails).
std::optional<std::vector<std::u32string>> wrap(Font& font, std::u32string_view text, std::uint32_t size,
                                                double width) {
  auto fits = [&](std::u32string_view line) -> std::optional<bool> {
    auto extent = font.measure(line, size);
    if (!extent) return std::nullopt;
    return extent->width <= width;
  };
  std::vector<std::u32string> lines;
  std::u32string line;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == U' ') {
      ++at;
      continue;
    }
    std::size_t end = text.find(U' ', at);
    if (end == std::u32string_view::npos) end = text.size();
    std::u32string_view word = text.substr(at, end - at);
    at = end;

    std::u32string joined = line.empty() ? std::u32string(word) : line + U' ' + std::u32string(word);
    auto joined_fits = fits(joined);
    if (!joined_fits) return std::nullopt;
    if (*joined_fits) {
      line = std::move(joined);
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    line.clear();
    auto word_fits = fits(word);
    if (!word_fits) return std::nullopt;
    if (*word_fits) {
      line = std::u32string(word);
      continue;
    }
    // The word alone is wider than a line: as many characters as fit on each.
    for (std::size_t i = 0; i < word.size();) {
      std::size_t next = i + 1;
      while (next < word.size() && joins_previous(word[next])) ++next;
      std::u32string longer = line + std::u32string(word.substr(i, next - i));
      auto longer_fits = fits(longer);
      if (!longer_fits) return std::nullopt;
      if (*longer_fits) {
        line = std::move(longer);
        i = next;
        continue;
      }
      if (line.empty()) return std::nullopt;  // one character wider than a line
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

CaptionLayout one_line(std::string_view text, std::uint32_t size) {
  return {size, {{drawn_text(text), 0}}, 0};
}

}  // namespace

std::optional<TextBox> drawn_text_box(std::string_view text, std::uint32_t size) {
  auto font = Font::open();
  if (!font) return std::nullopt;
  auto extent = font->measure(drawn_code_points(text), size);
  if (!extent) return std::nullopt;
  return TextBox{extent->width, extent->height()};
}

Result<CaptionLayout> fit_caption(std::string_view text, std::uint32_t size, FrameSize frame, const TextRoom& room) {
  auto font = Font::open();
  if (!font) return one_line(text, size);
  const std::u32string drawn = drawn_code_points(text);
  // The border's smoothed edge may reach one pixel past it.
  const double edges = 2.0 * (room.border + 1);
  const double width = frame.width * room.width_share - edges;
  const double height = frame.height * room.height_share - edges;

  const std::uint32_t smallest = std::min(size, kMinCaptionSize);
  for (std::uint32_t s = size; s >= smallest && s > 0; --s) {
    auto extent = font->measure(drawn, s);
    if (!extent) return one_line(text, size);
    if (extent->width <= width && extent->height() <= height) return one_line(text, s);
  }

  const auto too_long = [] {
    return fail(AppError::other("Caption does not fit this video at a readable size \u2014 shorten it"));
  };
  auto lines = wrap(*font, drawn, smallest, width);
  if (!lines) return too_long();
  // Lines are stacked a line height apart (the tallest glyph over the deepest
  // of the whole caption, as drawtext stacks lines), with the border's width
  // between them so that the outlines of two lines do not run together.
  std::vector<Extent> extents;
  int top = -32000, bottom = 32000;
  for (const auto& line : *lines) {
    auto extent = font->measure(line, smallest);
    if (!extent) return one_line(text, size);
    extents.push_back(*extent);
    top = std::max(top, extent->top);
    bottom = std::min(bottom, extent->bottom);
  }
  const int line_height = top - bottom;
  const int step = line_height + static_cast<int>(room.border);
  const int count = static_cast<int>(lines->size());
  CaptionLayout layout{smallest, {}, step * count - static_cast<int>(room.border)};
  if (layout.height > height) return too_long();
  for (int i = 0; i < count; ++i) {
    // drawtext puts a line's box top where its own tallest glyph starts.
    const int line_top = i * step + (top - extents[static_cast<std::size_t>(i)].top);
    layout.lines.push_back({util::encode_utf8((*lines)[static_cast<std::size_t>(i)]), line_top});
  }
  return layout;
}

}  // namespace pixorra::ffmpeg
