#include "ffmpeg/drawtext.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <tuple>

#include "ffmpeg/edit_export.h"
#include "ffmpeg/process.h"
#include "ffmpeg/text_fit.h"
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
      {"50%", "50\\\\%"},
      {"%{pts}", "\\\\%{pts}"},
      {"C:\\dir", "C\\:\\\\\\\\dir"},
      {"it's", "it'\\\\\\''s"},
      {"", ""},
      // Control characters are drawn as spaces: drawtext would start a line at
      // a carriage return, jump to a tab stop, draw a box or end the text at a NUL.
      {std::string("a\0b", 3), "a b"},
      {"a\r\nb", "a  b"},
      {"tab\there\x1b\x7f", "tab here  "},
      {"next\xC2\x85line \xC2\xA0kept", "next line \xC2\xA0kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_drawtext_for_filter(c.text), c.escaped) << c.text;
}

TEST(EscapeDrawtext, FontPathIsTheLiberationBoldFile) {
  EXPECT_EQ(drawtext_font_for_filter(), "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf");
  EXPECT_TRUE(fs::exists(drawtext_font_for_filter()));
}

// Renders one frame of a caption filter over a black card as grey bytes; the
// card is wide enough for every caption below to fit at its size.
std::string render(const std::string& filter) {
  return ffmpeg_output({"-f", "lavfi", "-i", "color=c=black:s=1280x120:d=1", "-vf", filter, "-frames:v", "1", "-f",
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
      {std::string("NUL\0inside", 10), "NUL inside"},
  };
  for (const auto& c : cases) {
    auto drawn = render(caption_filter(c.caption, "top", 24, {1280, 120}).value());
    EXPECT_FALSE(drawn == blank) << c.caption;
    EXPECT_TRUE(drawn == render_literally(dir, c.drawn)) << c.caption;
  }
}

// What the font cannot draw never reaches drawtext, which would draw a box for
// it: the frame is that of the text without it, whatever the escaping around it.
TEST(EscapeDrawtext, CharactersTheFontLacksAreLeftOut) {
  const std::string blank = render("null");
  struct Case {
    std::string caption, without;
  };
  const Case cases[] = {
      {"dances. \U0001F525\U0001F525 #NeonNights", "dances.  #NeonNights"},
      {"it's 100%\U0001F44D\U0001F3FD: \u0645\u0631\u062D\u0628\u0627 C:\\x", "it's 100%:  C:\\x"},
      {"line\u2028separated\u2029text", "line separated text"},
      {"Family \U0001F468\u200D\U0001F469\u200D\U0001F467 time", "Family  time"},  // joiners draw marks
      {"bad \xff byte", "bad  byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_drawtext_for_filter(c.caption), escape_drawtext_for_filter(c.without)) << c.caption;
    auto drawn = render(caption_filter(c.caption, "top", 24, {1280, 120}).value());
    EXPECT_FALSE(drawn == blank) << c.caption;
    EXPECT_TRUE(drawn == render(caption_filter(c.without, "top", 24, {1280, 120}).value())) << c.caption;
  }
}

// One frame of `filter` over a grey card, as grey bytes, with the box that
// drawtext reports having laid the text out in (its debug log).
struct Card {
  std::string gray;
  int text_w = -1, text_h = -1, x = 0, y = 0;
  std::vector<std::array<int, 4>> boxes;  // every drawtext's text_w, text_h, x, y
};
Card render_card(const std::string& filter, int width, int height) {
  auto run = run_process(
      "ffmpeg", {"-v", "debug", "-nostdin", "-f", "lavfi", "-i", fmt::format("color=c=gray:s={}x{}:d=1", width, height),
                 "-vf", filter, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  EXPECT_TRUE(run && run->succeeded());
  Card card;
  if (!run) return card;
  card.gray = run->standard_output;
  for (auto at = run->standard_error.find(" text_w:"); at != std::string::npos;
       at = run->standard_error.find(" text_w:", at + 1)) {
    std::array<int, 4> box{};
    if (std::sscanf(run->standard_error.c_str() + at, " text_w:%d text_h:%d x:%d y:%d", &box[0], &box[1], &box[2],
                    &box[3]) == 4)
      card.boxes.push_back(box);
  }
  if (!card.boxes.empty()) std::tie(card.text_w, card.text_h, card.x, card.y) = std::tuple_cat(card.boxes[0]);
  return card;
}

// The columns and rows in which a frame differs from the blank card.
struct DrawnArea {
  int left = -1, right = -1, top = -1, bottom = -1;
};
DrawnArea drawn_area(const std::string& frame, const std::string& blank, int width) {
  DrawnArea area;
  for (std::size_t i = 0; i < frame.size() && i < blank.size(); ++i) {
    if (frame[i] == blank[i]) continue;
    int x = static_cast<int>(i) % width, y = static_cast<int>(i) / width;
    if (area.left < 0 || x < area.left) area.left = x;
    if (x > area.right) area.right = x;
    if (area.top < 0) area.top = y;
    area.bottom = y;
  }
  return area;
}

// The caption as the plain filter draws it: at exactly `size`.
std::string plain_caption(std::string_view text, std::string_view y, int size) {
  return fmt::format(
      "drawtext=fontfile={}:text='{}':fontsize={}:fontcolor=white:borderw=4:bordercolor=black@0.8:x=(w-text_w)/2:y={}",
      drawtext_font_for_filter(), escape_drawtext_for_filter(text), size, y);
}

TEST(DrawnTextBox, IsTheBoxDrawtextLaysTheTextOutIn) {
  struct Case {
    std::string text;
    int size;
  };
  const Case cases[] = {
      {"WHAT A DAY", 30},
      {"Breaking: huge sunset today!", 48},
      {"AVAWAy To, Wa.", 37},
      {"two\rlines Qj", 24},
      {"tab\there\tand\tthere", 20},
      {"\u00dcn\u00efc\u00f6d\u00e9 \u2713 x", 33},
      {"''", 60},
      {std::string("nul\0!", 5), 16},
      {"line\nfeed", 120},
  };
  for (const auto& c : cases) {
    auto card = render_card(plain_caption(c.text, "0", c.size), 4000, 400);
    auto box = drawn_text_box(c.text, c.size);
    ASSERT_TRUE(box) << c.text;
    EXPECT_EQ(box->width, card.text_w) << c.text;
    EXPECT_EQ(box->height, card.text_h) << c.text;
  }
}

TEST(CaptionFit, ACaptionThatFitsKeepsItsSize) {
  struct Case {
    std::string text, position, y;
    int size;
  };
  const Case cases[] = {
      {"Hello there", "bottom", "h*0.88-text_h", 48},
      {"Hi!", "top", "h*0.10", 120},
      {"WHAT A DAY", "center", "(h-text_h)/2", 16},
      {"tab\tstops", "bottom", "h*0.88-text_h", 40},
  };
  const std::string blank = render_card("null", 640, 360).gray;
  for (const auto& c : cases) {
    auto drawn = render_card(caption_filter(c.text, c.position, c.size, {640, 360}).value(), 640, 360).gray;
    EXPECT_FALSE(drawn == blank) << c.text;
    EXPECT_TRUE(drawn == render_card(plain_caption(c.text, c.y, c.size), 640, 360).gray) << c.text;
  }
}

// The size a drawn box came from, and whether the next size up would have fitted.
struct FitCheck {
  int size = 0;
  bool larger_fits = false;
};
FitCheck fit_of(const Card& card, const std::string& text, int chosen, int room_w, int room_h) {
  FitCheck check;
  for (int s = chosen; s >= 1; --s) {
    auto box = drawn_text_box(text, s);
    if (box && box->width == card.text_w && box->height == card.text_h) {
      check.size = s;
      auto larger = drawn_text_box(text, s + 1);
      check.larger_fits = s < chosen && larger && larger->width + 8 <= room_w && larger->height + 8 <= room_h;
      break;
    }
  }
  return check;
}

// 48 px and 28 characters are wider than a 640 px frame: the line is drawn at
// the largest size at which it fits, whole, inside a margin of 5 % of the width
// on either side; nothing reaches the frame's edges. (Below 16 px it would be
// wrapped instead: see NeverDrawnBelowAReadableSize.)
TEST(CaptionFit, AWideCaptionIsDrawnSmallerInsideTheFrame) {
  const int width = 640, height = 360;
  const std::string blank = render_card("null", width, height).gray;
  const std::pair<const char*, double> positions[] = {{"top", 0.90}, {"center", 1.0}, {"bottom", 0.88}};
  for (const std::string text : {"WHAT A DAY AT THE BIG GAME!!", "Breaking: huge sunset today!"}) {
    for (auto [position, share] : positions) {
      const std::string where = text + " " + position;
      auto card = render_card(caption_filter(text, position, 48, {width, height}).value(), width, height);
      ASSERT_GT(card.text_w, 0) << where;
      EXPECT_GE(card.x - 4, width / 20) << where;
      EXPECT_LE(card.x + card.text_w + 4, width - width / 20) << where;
      EXPECT_GE(card.y - 4, 0) << where;
      EXPECT_LE(card.y + card.text_h + 4, height) << where;
      auto fit = fit_of(card, text, 48, width * 9 / 10 - 2, static_cast<int>(height * share) - 2);
      EXPECT_GT(fit.size, 1) << where;
      EXPECT_LT(fit.size, 48) << where;
      EXPECT_FALSE(fit.larger_fits) << where;

      auto area = drawn_area(card.gray, blank, width);
      ASSERT_GE(area.left, 0) << where << ": nothing drawn";
      EXPECT_GE(area.left, width / 25) << where;
      EXPECT_LT(area.right, width - width / 25) << where;
    }
  }
}

// 120 px is taller than a 100 px frame holds at the caption's place.
TEST(CaptionFit, ATallCaptionIsDrawnSmallerInsideTheFrame) {
  const int width = 640, height = 100;
  const std::string blank = render_card("null", width, height).gray;
  for (const char* position : {"top", "center", "bottom"}) {
    auto card = render_card(caption_filter("Hg", position, 120, {width, height}).value(), width, height);
    ASSERT_GT(card.text_h, 0) << position;
    EXPECT_GE(card.y - 4, 0) << position;
    EXPECT_LE(card.y + card.text_h + 4, height) << position;
    auto area = drawn_area(card.gray, blank, width);
    ASSERT_GE(area.top, 0) << position;
    EXPECT_GT(area.top, 0) << position;
    EXPECT_LT(area.bottom, height - 1) << position;
  }
}

// However long the caption or wide its blanks, it is drawn at a readable
// size, wrapped into lines that each stay inside the frame's margins.
TEST(CaptionFit, NeverDrawnBelowAReadableSize) {
  const int width = 320, height = 240;
  const std::string blank = render_card("null", width, height).gray;
  const std::string long_caption =
      "Sunset over the harbour tonight was unreal \U0001F305 the whole sky went orange, then pink, then a deep "
      "violet while the boats came in one by one. Who else caught it? #sunset #harbour #nofilter #goldenhour "
      "#photography #travel";
  struct Case {
    std::string name, text;
  };
  const Case cases[] = {
      {"tabs between two words", "Big" + std::string(40, '\t') + "day"},
      {"a long caption", long_caption},
      {"one long word", std::string(61, 'W')},
  };
  for (const auto& c : cases) {
    for (const char* position : {"top", "center", "bottom"}) {
      SCOPED_TRACE(c.name + ", " + position);
      auto card = render_card(caption_filter(c.text, position, 48, {width, height}).value(), width, height);
      ASSERT_FALSE(card.boxes.empty());
      for (const auto& [text_w, text_h, x, y] : card.boxes) {
        // A line of capitals at 16 px is 12 pixels high; with descenders more.
        EXPECT_GE(text_h, 12);
        EXPECT_GE(x - 4, width / 20);
        EXPECT_LE(x + text_w + 4, width - width / 20);
        EXPECT_GE(y - 4, 0);
        EXPECT_LE(y + text_h + 4, height);
      }
      auto area = drawn_area(card.gray, blank, width);
      ASSERT_GE(area.left, 0) << "nothing drawn";
      EXPECT_GE(area.left, width / 25);
      EXPECT_LT(area.right, width - width / 25);
      EXPECT_GT(area.top, 0);
      EXPECT_LT(area.bottom, height - 1);
    }
  }
}

}  // namespace
}  // namespace pixorra::ffmpeg
