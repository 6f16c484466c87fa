#include "ffmpeg/drawtext.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ffmpeg/edit_export.h"
#include "support/media_fixtures.h"

namespace pixorra::ffmpeg {
namespace {

namespace fs = std::filesystem;
using testing::ffmpeg_output;

TEST(EscapeDrawtext, EscapesEachLayer) {
  struct Case {
    std::string text, escaped;
  };
  const Case cases[] = {
      {"plain, text; [x]", "plain, text; [x]"},
      {"a\nb", "a b"},
      {"a\r\nb", "a\r b"},
      {"50%", "50\\\\%"},
      {"%{pts}", "\\\\%{pts}"},
      {"C:\\dir", "C\\:\\\\\\\\dir"},
      {"it's", "it'\\\\\\''s"},
      {"", ""},
      {std::string("a\0b", 3), "ab"},  // a NUL would end the filter text there
  };
  for (const auto& c : cases) EXPECT_EQ(escape_drawtext_for_filter(c.text), c.escaped) << c.text;
}

TEST(EscapeDrawtext, FontPathIsTheLiberationBoldFile) {
  EXPECT_EQ(drawtext_font_for_filter(), "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf");
  EXPECT_TRUE(fs::exists(drawtext_font_for_filter()));
}

// Renders one frame of a caption filter over a black card as grey bytes.
std::string render(const std::string& filter) {
  return ffmpeg_output({"-f", "lavfi", "-i", "color=c=black:s=640x120:d=1", "-vf", filter, "-frames:v", "1", "-f",
                        "rawvideo", "-pix_fmt", "gray", "-"});
}

// What drawtext draws when it reads the same text from a file with expansion off.
std::string render_literally(const fs::path& dir, const std::string& text) {
  fs::path file = dir / "text.txt";
  testing::write_file(file, text);
  return render(fmt::format(
      "drawtext=fontfile={}:textfile={}:expansion=none:fontsize=24:fontcolor=white:borderw=4:bordercolor=black@0.8:"
      "x=(w-text_w)/2:y=h*0.10",
      drawtext_font_for_filter(), file.string()));
}

TEST(EscapeDrawtext, CaptionsRenderExactlyAsWritten) {
  fs::path dir = testing::fresh_dir("drawtext");
  const std::string blank = render("null");
  struct Case {
    std::string caption, drawn;
  };
  const Case cases[] = {
      {"Don't stop, it's 100% real", "Don't stop, it's 100% real"},
      {"back\\slash and C:\\path\\n", "back\\slash and C:\\path\\n"},
      {"time: %{pts} %{localtime} %%", "time: %{pts} %{localtime} %%"},
      {"a;b,c [in] [out]", "a;b,c [in] [out]"},
      {"x',drawbox=w=iw:h=ih:color=red:t=fill,drawtext=text='y",
       "x',drawbox=w=iw:h=ih:color=red:t=fill,drawtext=text='y"},
      {"two\nlines", "two lines"},
      {std::string("NUL\0inside", 10), "NULinside"},
  };
  for (const auto& c : cases) {
    auto drawn = render(caption_filter(c.caption, "top", 24));
    EXPECT_NE(drawn, blank) << c.caption;
    EXPECT_EQ(drawn, render_literally(dir, c.drawn)) << c.caption;
  }
}

}  // namespace
}  // namespace pixorra::ffmpeg
