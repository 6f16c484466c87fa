#pragma once

#include <string>
#include <string_view>

namespace pixorra::ffmpeg {

// The bold sans-serif font every burned-in text uses.
std::string_view drawtext_font_file();

// The same, escaped for a filter option.
std::string drawtext_font_for_filter();

// Escapes `text` for the single-quoted "text" option of a drawtext filter, so
// that drawtext draws every character literally and nothing in it changes the
// filter graph. The text is first what the font draws of it (drawn_text):
// control characters as spaces, on one line, and no character drawn as a box.
std::string escape_drawtext_for_filter(std::string_view text);

}  // namespace pixorra::ffmpeg
