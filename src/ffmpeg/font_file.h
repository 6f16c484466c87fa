#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <optional>
#include <type_traits>

namespace pixorra::ffmpeg {

// The drawtext font (drawtext_font_file()) opened with FreeType, with its
// Unicode character map selected, as drawtext opens it.
class FontFace {
 public:
  // None when FreeType or the file cannot be read.
  static std::optional<FontFace> open();
  FT_Face get() const { return face_.get(); }

 private:
  struct LibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
  };
  struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
  };
  // Declared first: the face is closed before its library.
  std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDeleter> library_;
  std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter> face_;
};

}  // namespace pixorra::ffmpeg
