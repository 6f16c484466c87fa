#include "ffmpeg/font_file.h"

#include <string>

#include "ffmpeg/drawtext.h"

namespace pixorra::ffmpeg {

std::optional<FontFace> FontFace::open() {
  FontFace font;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return std::nullopt;
  font.library_.reset(library);
  FT_Face face = nullptr;
  if (FT_New_Face(library, std::string(drawtext_font_file()).c_str(), 0, &face) != 0) return std::nullopt;
  font.face_.reset(face);
  return font;
}

}  // namespace pixorra::ffmpeg
