#include "ffmpeg/drawn_text.h"

#include <gtest/gtest.h>

namespace pixorra::ffmpeg {
namespace {

// Liberation Sans has Latin, Greek, Cyrillic and Hebrew and spaces; no emoji,
// no Arabic, no line or paragraph separators. It draws joiners and direction
// marks as visible marks, which a text never shows.
TEST(DrawnText, LeavesOutWhatTheFontCannotDraw) {
  using namespace std::string_literals;
  struct Case {
    std::string text, drawn, visible;
  };
  const Case cases[] = {
      {"Plain \u00e9\u00df \u03a9\u0416\u05d0 \u2014 text", "Plain \u00e9\u00df \u03a9\u0416\u05d0 \u2014 text",
       "Plain \u00e9\u00df \u03a9\u0416\u05d0 \u2014 text"},
      {"dances. \U0001F525\U0001F525 #NeonNights", "dances.  #NeonNights", "dances.  #NeonNights"},
      {"\U0001F44B\U0001F3FD hi \u2764\uFE0F", " hi ", "hi"},
      {"\u0645\u0631\u062D\u0628\u0627 hello", " hello", "hello"},
      {"one\u2028two\u2029three\u3000four", "one two three four", "one two three four"},
      {"tab\there\r\nnul\0!\xC2\x85"
       "c1"s,
       "tab here  nul ! c1", "tab here  nul ! c1"},
      {"bad \xff\xfe utf-8", "bad  utf-8", "bad  utf-8"},
      {"a\u200Bb\u00AD\u200E", "ab", "ab"},
      {"Family \U0001F468\u200D\U0001F469\u200D\U0001F467 time\uFE0F", "Family  time", "Family  time"},
      {"\u200B\u200C\u200D\u2060\u202A\uFEFF", "", ""},
      {"\U0001F525 \u2028 \U0001F525", "   ", ""},
      {" \u00a0\t", " \u00a0 ", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drawn_text(c.text), c.drawn) << ::testing::PrintToString(c.text);
    EXPECT_EQ(visible_text(c.text), c.visible) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace pixorra::ffmpeg
