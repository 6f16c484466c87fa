#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Keeping a burned-in line of text inside the frame: drawtext itself cuts
// whatever runs past an edge.
namespace pixorra::ffmpeg {

// The box drawtext lays a text out in (its text_w and text_h), in pixels.
struct TextBox {
  int width = 0;
  int height = 0;
};

// Lays `text` out as drawtext does at `size` pixels in the drawtext font: a
// line feed drawn as a space and a NUL dropped (as the escaping does), a
// carriage return, form feed or vertical tab starting a new line. Tab stops are
// those of `tab_size` (drawtext measures them at the size it starts with). None
// when the font cannot be read.
std::optional<TextBox> drawn_text_box(std::string_view text, std::uint32_t size, std::uint32_t tab_size);

// Where a centred caption may go: shares of the frame's width and height, and
// the border drawn around every glyph (on both sides of the box, plus a pixel
// for its smoothed edge).
struct TextRoom {
  double width_share = 0.9;  // a margin of 5 % of the width on either side
  double height_share = 1.0;
  std::uint32_t border = 0;
};

// The drawtext "fontsize" value for `text`: an expression of the frame's w and
// h that gives `size` when the box fits `room`, else the largest size at which
// it does (at least 1). `size` alone when the font cannot be read.
std::string fitted_font_size(std::string_view text, std::uint32_t size, const TextRoom& room);

}  // namespace pixorra::ffmpeg
