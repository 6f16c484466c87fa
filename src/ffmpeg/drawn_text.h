#pragma once

#include <string>
#include <string_view>

// What drawtext draws of a text in the drawtext font: a character the font has
// no glyph for would come out as an empty box, so none is ever given to it.
namespace pixorra::ffmpeg {

// The characters drawtext is given for `text`: each control character, and each
// white space character the font has no glyph for (the line and paragraph
// separators), as a space; every other character the font has no glyph for
// (emoji, scripts it does not cover, invalid UTF-8) left out, and so are the
// characters that are never seen themselves (joiners, direction marks,
// variation selectors), some of which the font draws as marks. When the font
// cannot be read, only those and the control characters change.
std::u32string drawn_code_points(std::string_view text);

// The same as UTF-8.
std::string drawn_text(std::string_view text);

// The drawn text without blanks at either end; empty when none of its
// characters leaves a mark (blanks, invisible characters, what the font lacks).
std::string visible_text(std::string_view text);

}  // namespace pixorra::ffmpeg
