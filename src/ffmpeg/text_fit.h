#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "ffmpeg/video_frame.h"

// Keeping a burned-in caption inside the frame and readable: drawtext itself
// cuts whatever runs past an edge, and draws at whatever size it is given.
namespace pixorra::ffmpeg {

// No caption is drawn smaller than this: the smallest size a caption may ask for.
inline constexpr std::uint32_t kMinCaptionSize = 16;

// The box drawtext lays a line of text out in (its text_w and text_h), in pixels.
struct TextBox {
  int width = 0;
  int height = 0;
};

// Lays `text` out on one line as drawtext does at `size` pixels in the drawtext
// font, as the escaping gives it to drawtext (drawn_text). None when the font
// cannot be read.
std::optional<TextBox> drawn_text_box(std::string_view text, std::uint32_t size);

// Where a centred caption may go: shares of the frame's width and height, and
// the border drawn around every glyph (on both sides of the box, plus a pixel
// for its smoothed edge).
struct TextRoom {
  double width_share = 0.9;  // a margin of 5 % of the width on either side
  double height_share = 1.0;
  std::uint32_t border = 0;
};

// One line of a laid-out caption: its text (as drawn_text gives it) and
// where drawtext must put its box, below the top of the block of lines, so
// that the lines' baselines are evenly spaced.
struct CaptionLine {
  std::string text;
  int top = 0;
};

struct CaptionLayout {
  std::uint32_t size = 0;
  std::vector<CaptionLine> lines;
  int height = 0;  // of the block of lines
};

// The caption laid out on `frame` within `room`: one line at `size`, or at
// the largest smaller size down to kMinCaptionSize at which it fits; past that,
// lines at kMinCaptionSize, broken at spaces (a word wider than a line between
// its characters). Fails with a text asking to shorten it when even those lines
// do not fit. When the font cannot be read: one line at `size`.
Result<CaptionLayout> fit_caption(std::string_view text, std::uint32_t size, FrameSize frame, const TextRoom& room);

}  // namespace pixorra::ffmpeg
