#include "brand/compose.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string_view>

#include "support/media_fixtures.h"
#include "support/temp_data_home.h"
#include "support/unblocking_fifo.h"

namespace pixorra::brand::compose {
namespace {

namespace fs = std::filesystem;

const std::string kFont = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";

TEST(BarColour, OnlyAValidSixDigitColourReachesTheFilter) {
  const std::pair<const char*, const char*> cases[] = {
      {"#1e3a8a", "0x1e3a8a"}, {"1e3a8a", "0x1e3a8a"},   {"##ff0000", "0xff0000"}, {"  #AbCdEf ", "0xAbCdEf"},
      {"#abc", "0x1e3a8a"},    {"", "0x1e3a8a"},         {"#12,456", "0x1e3a8a"},  {"#12:456", "0x1e3a8a"},
      {"#12345g", "0x1e3a8a"}, {"#1234567", "0x1e3a8a"},
  };
  for (auto [primary, colour] : cases) {
    BrandKit kit;
    kit.primary_color = primary;
    EXPECT_EQ(bar_colour(kit), colour) << primary;
  }
}

TEST(TextOrNone, TrimsAndDropsBlankTexts) {
  EXPECT_EQ(text_or_none(std::nullopt), std::nullopt);
  EXPECT_EQ(text_or_none(""), std::nullopt);
  EXPECT_EQ(text_or_none(" \t\u00a0\n"), std::nullopt);
  EXPECT_EQ(text_or_none("  Before  "), "Before");
}

// One filter as ffmpeg reads it: its name and its options, each value as
// ffmpeg takes it (what stands in single quotes as it is, a character after a
// backslash outside them as itself).
struct Filter {
  std::string name;
  std::map<std::string, std::string> options;
};

Filter read_filter(std::string_view text) {
  Filter filter;
  const auto equals = text.find('=');
  filter.name = std::string(text.substr(0, equals));
  std::string key, value;
  bool in_key = true, quoted = false;
  auto finish = [&] {
    if (!key.empty()) filter.options[key] = value;
    key.clear();
    value.clear();
    in_key = true;
  };
  for (std::size_t i = equals + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (quoted) {
      (in_key ? key : value) += c;
    } else if (c == '\\' && i + 1 < text.size()) {
      (in_key ? key : value) += text[++i];
    } else if (c == ':') {
      finish();
    } else if (c == '=' && in_key) {
      in_key = false;
    } else {
      (in_key ? key : value) += c;
    }
  }
  finish();
  return filter;
}

// What each format draws, in order: the filter and the options that decide
// what the user sees (a text, its size, colour, outline and height; a bar's
// place, size and colour). Every text is also centred in the Liberation font.
TEST(FormatFilters, DrawEachFormatsTextsInOrder) {
  BrandKit kit;
  kit.name = " Acme ";
  kit.top_font_size = 50;
  kit.bottom_font_size = 40;
  FormatOverlay all{"Top", "Bottom", "Head", "Quote", "Attr", "  Before  "};
  auto line = [](const char* text, const char* y, const char* size, const char* colour = "white") {
    return Filter{"drawtext",
                  {{"text", text},
                   {"y", y},
                   {"fontsize", size},
                   {"fontcolor", colour},
                   {"borderw", "4"},
                   {"bordercolor", "black@0.85"}}};
  };
  auto in_bar = [](const char* text, const char* y, const char* size) {
    return Filter{"drawtext",
                  {{"text", text},
                   {"y", y},
                   {"fontsize", size},
                   {"fontcolor", "white"},
                   {"borderw", "2"},
                   {"bordercolor", "black@0.6"}}};
  };
  struct Case {
    const char* id;
    std::vector<Filter> drawn;
  };
  const Case cases[] = {
      {"impact-meme", {line("Top", "h*0.06", "50"), line("Bottom", "h*0.88-text_h", "40")}},
      {"quote-card", {line("Quote", "(h-text_h)/2", "36"), line("Attr", "h*0.82-text_h", "24", "white@0.95")}},
      {"vertical-headline", {line("Head", "h*0.10", "56"), line("Bottom", "h*0.88-text_h", "40")}},
      {"split-label",
       {{"drawbox", {{"x", "0"}, {"y", "ih-72"}, {"w", "iw"}, {"h", "72"}, {"color", "0x1e3a8a@0.92"}, {"t", "fill"}}},
        in_bar("Before", "h-72+(72-text_h)/2", "32")}},
      {"brand-bar",
       {{"drawbox", {{"x", "0"}, {"y", "0"}, {"w", "iw"}, {"h", "64"}, {"color", "0x1e3a8a@0.95"}, {"t", "fill"}}},
        in_bar(" Acme ", "h-64+(64-text_h)/2", "28"),
        line("Head", "h*0.45", "44"),
        line("Bottom", "h*0.88-text_h", "40")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto filters = format_filters(c.id, all, kit).value();
    ASSERT_EQ(filters.size(), c.drawn.size());
    for (std::size_t i = 0; i < filters.size(); ++i) {
      SCOPED_TRACE(filters[i]);
      Filter filter = read_filter(filters[i]);
      EXPECT_EQ(filter.name, c.drawn[i].name);
      for (const auto& [option, value] : c.drawn[i].options) EXPECT_EQ(filter.options[option], value) << option;
      if (filter.name == "drawtext") {
        EXPECT_EQ(filter.options["fontfile"], kFont);
        EXPECT_EQ(filter.options["x"], "(w-text_w)/2");
      }
    }
  }
}

TEST(FormatFilters, BarsAreAlwaysDrawnAndTheKitNameStandsInForTheLabel) {
  BrandKit named;
  named.name = "Acme";
  BrandKit blank;
  blank.name = "  ";
  FormatOverlay none;
  auto split_named = format_filters("split-label", none, named).value();
  ASSERT_EQ(split_named.size(), 2u);
  EXPECT_NE(split_named[1].find("text='Acme'"), std::string::npos);
  EXPECT_EQ(format_filters("split-label", none, blank).value().size(), 1u);
  EXPECT_EQ(format_filters("brand-bar", none, blank).value().size(), 1u);
  EXPECT_TRUE(format_filters("impact-meme", FormatOverlay{" ", "\n"}, named).value().empty());
}

TEST(FormatFilters, UnknownIdsAreRefusedExactly) {
  for (const char* id : {"none", "Impact-Meme", "", "brand-bar "}) {
    EXPECT_EQ(testing::error_text(format_filters(id, {}, BrandKit{})), std::string("Unknown format: ") + id);
  }
}

TEST(OverlayJson, CompactAllKeysNullForNone) {
  FormatOverlay overlay;
  overlay.top_text = "Hi \"you\"";
  overlay.label = "";
  EXPECT_EQ(overlay_json_text(overlay),
            R"({"topText":"Hi \"you\"","bottomText":null,"headline":null,"quote":null,"attribution":null,"label":""})");
  auto read = json::read_value<FormatOverlay>(json::Json::parse(R"(["a",null,null,null,null,"b"])"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->top_text, "a");
  EXPECT_EQ(read->label, "b");
  EXPECT_FALSE(json::read_value<FormatOverlay>(json::Json::parse(R"(["a"])")));
}

class ApplyFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::fresh_dir("compose");
    source_ = dir_ / "source.png";
    testing::make_image(source_, "black", "320x240");
  }
  // One pixel of a decoded image as {r, g, b}.
  static std::array<int, 3> pixel(const std::string& rgb, int x, int y, int width = 320) {
    auto at = static_cast<std::size_t>((y * width + x) * 3);
    return {static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
            static_cast<unsigned char>(rgb[at + 2])};
  }
  static bool is_red(const std::array<int, 3>& p) { return p[0] > 200 && p[1] < 40 && p[2] < 40; }
  fs::path dir_, source_;
};

TEST_F(ApplyFormat, NothingToDrawCopiesTheSourceWithoutFfmpeg) {
  fs::path jpeg = dir_ / "photo.jpg";
  testing::write_file(jpeg, "not even an image");
  BrandKit kit;
  kit.show_watermark = true;
  kit.watermark_path = (dir_ / "deleted.png").string();
  auto out = [&] {
    testing::ScopedEnv no_ffmpeg("PATH", dir_.string());
    return apply_and_save(jpeg, "id1", "impact-meme", FormatOverlay{" ", std::nullopt}, kit);
  }();
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->filename(), "id1_branded.png");
  EXPECT_EQ(testing::read_file(*out), "not even an image");
}

// Neither a FIFO nor a device reaches ffmpeg, which would wait on it for ever:
// such a watermark counts as unusable, such a source is refused.
TEST_F(ApplyFormat, OnlyRegularFilesReachFfmpeg) {
  testing::UnblockingFifo fifo(dir_ / "pipe.png");
  BrandKit kit;
  kit.show_watermark = true;
  kit.watermark_path = fifo.path().string();
  testing::ScopedEnv no_ffmpeg("PATH", dir_.string());
  auto out = apply_and_save(source_, "id1", "impact-meme", FormatOverlay{}, kit);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(testing::read_file(*out), testing::read_file(source_));

  for (const fs::path& source : {fifo.path(), fs::path("/dev/zero")}) {
    auto refused = apply_and_save(source, "id2", "brand-bar", FormatOverlay{}, BrandKit{});
    ASSERT_FALSE(refused) << source;
    EXPECT_EQ(refused.error().display(), "IO error: not a regular file: " + source.string());
  }
  EXPECT_FALSE(fifo.was_opened());
}

TEST_F(ApplyFormat, DrawsTheBarInTheKitColourAndLeavesTheSource) {
  const std::string before = testing::read_file(source_);
  BrandKit kit;
  kit.primary_color = "#ff0000";
  auto out = apply_and_save(source_, "id2", "brand-bar", FormatOverlay{}, kit);
  ASSERT_TRUE(out) << out.error().display();
  auto rgb = testing::first_frame_rgb(*out);
  ASSERT_EQ(rgb.size(), 320u * 240 * 3);
  auto bar = pixel(rgb, 5, 5);
  EXPECT_GT(bar[0], 200);
  EXPECT_LT(bar[1], 40);
  EXPECT_EQ(pixel(rgb, 5, 200), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(testing::read_file(source_), before);
}

TEST_F(ApplyFormat, WatermarkSitsInTheTopRightCorner) {
  fs::path mark = dir_ / "mark.png";
  testing::make_image(mark, "white", "400x200");  // 12 % of its width: 48x24
  BrandKit kit;
  kit.show_watermark = true;
  kit.watermark_path = mark.string();
  auto out = apply_and_save(source_, "id3", "quote-card", FormatOverlay{}, kit);
  ASSERT_TRUE(out) << out.error().display();
  auto rgb = testing::first_frame_rgb(*out);
  ASSERT_EQ(rgb.size(), 320u * 240 * 3);
  EXPECT_GT(pixel(rgb, 320 - 16 - 24, 16 + 12)[0], 200);  // inside the mark
  EXPECT_EQ(pixel(rgb, 320 - 16 - 60, 16 + 12)[0], 0);    // left of it
  EXPECT_EQ(pixel(rgb, 320 - 8, 16 + 12)[0], 0);          // in the right margin
}

TEST_F(ApplyFormat, TextsAreDrawnAndFailuresNamed) {
  FormatOverlay overlay;
  overlay.quote = "It's 100%: \\o/";
  auto out = apply_and_save(source_, "id4", "quote-card", overlay, BrandKit{});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_NE(testing::first_frame_rgb(*out), testing::first_frame_rgb(source_));

  EXPECT_EQ(testing::error_text(apply_and_save(dir_ / "missing.png", "id5", "none", overlay, BrandKit{})),
            "Image not found: " + (dir_ / "missing.png").string());
  EXPECT_EQ(testing::error_text(apply_and_save(source_, "id5", "none", overlay, BrandKit{})), "Unknown format: none");
  fs::path junk = dir_ / "junk.png";
  testing::write_file(junk, "not an image");
  EXPECT_EQ(testing::error_text(apply_and_save(junk, "id6", "quote-card", overlay, BrandKit{})),
            "Format overlay failed \u2014 check ffmpeg and text fields");
}

// ffmpeg's image reader takes "%d", "%03d", "%*" or "?" in a file name as a
// sequence or glob pattern: it would read a look-alike file (here a blue decoy)
// or none. A name it does not take as a pattern keeps being read by content.
TEST_F(ApplyFormat, ImageNamesReachFfmpegAsPlainFiles) {
  testing::make_image(dir_ / "red.png", "red");
  testing::make_image(dir_ / "red.jpg", "red");
  testing::make_image(dir_ / "white.png", "white", "400x200");
  testing::make_image(dir_ / "blue.png", "blue");
  testing::make_image(dir_ / "blue-mark.png", "blue", "400x200");
  struct Case {
    std::string pattern, decoy, content;
  };
  const Case cases[] = {
      {"%d", "1", "red.png"}, {"%03d", "001", "red.png"},
      {"%*", "#", "red.png"},                          // a glob; "#" sorts before the name itself
      {"?", "X", "red.png"},  {"50%", "", "red.jpg"},  // not a pattern: JPEG bytes under .png still read
  };
  int id = 0;
  for (const auto& c : cases) {
    const fs::path source = dir_ / ("src" + c.pattern + ".png");
    const fs::path mark = dir_ / ("wm" + c.pattern + ".png");
    fs::copy_file(dir_ / c.content, source);
    fs::copy_file(dir_ / "white.png", mark);
    if (!c.decoy.empty()) {
      fs::copy_file(dir_ / "blue.png", dir_ / ("src" + c.decoy + ".png"));
      fs::copy_file(dir_ / "blue-mark.png", dir_ / ("wm" + c.decoy + ".png"));
    }
    BrandKit kit;
    kit.primary_color = "#00ff00";
    kit.show_watermark = true;
    kit.watermark_path = mark.string();
    auto out = apply_and_save(source, "pattern" + std::to_string(id++), "brand-bar", FormatOverlay{}, kit);
    ASSERT_TRUE(out) << c.pattern << ": " << out.error().display();
    auto rgb = testing::first_frame_rgb(*out);
    ASSERT_EQ(rgb.size(), 320u * 240 * 3) << c.pattern;
    EXPECT_TRUE(is_red(pixel(rgb, 5, 200))) << c.pattern << ": the source, not its decoy";
    EXPECT_GT(pixel(rgb, 320 - 16 - 24, 16 + 12)[0], 200) << c.pattern << ": the white watermark, not its decoy";
  }
}

// The same for the folder: a data directory under a name holding "%d".
TEST_F(ApplyFormat, DataFolderNamedLikeAPattern) {
  testing::ScopedEnv data("XDG_DATA_HOME", (dir_ / "data%d").string());
  const fs::path media = dir_ / "data%d" / "Pixorra" / "media";
  fs::create_directories(media);
  testing::make_image(dir_ / "red.png", "red");
  fs::copy_file(dir_ / "red.png", media / "image.png");
  auto out = apply_and_save(media / "image.png", "in-pattern", "brand-bar", FormatOverlay{}, BrandKit{});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, media / "in-pattern_branded.png");
  fs::copy_file(*out, dir_ / "branded.png");
  EXPECT_TRUE(is_red(pixel(testing::first_frame_rgb(dir_ / "branded.png"), 5, 200)));
}

// Control characters are drawn as spaces, as in captions; a NUL must not end the text.
TEST_F(ApplyFormat, ANulInATextIsABlankNotTheEndOfTheText) {
  FormatOverlay with_nul, without;
  with_nul.top_text = std::string("Top\0Text", 8);
  without.top_text = "Top Text";
  auto a = apply_and_save(source_, "nul", "impact-meme", with_nul, BrandKit{});
  auto b = apply_and_save(source_, "plain", "impact-meme", without, BrandKit{});
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_EQ(testing::first_frame_rgb(*a), testing::first_frame_rgb(*b));
}

// The brand formats draw as captions do: what the font cannot draw is left out,
// never drawn as a box, and a text of which nothing would be seen is no text.
TEST_F(ApplyFormat, CharactersTheFontLacksAreLeftOut) {
  FormatOverlay with, without;
  with.top_text = "Big \U0001F525 news\u2028today \u0645\u0631\u062D\u0628\u0627";
  without.top_text = "Big  news today";
  with.bottom_text = "\U0001F525\U0001F525";  // nothing visible: not drawn
  BrandKit kit;
  kit.name = "\U0001F680 Acme";
  auto a = apply_and_save(source_, "emoji", "impact-meme", with, kit);
  auto b = apply_and_save(source_, "plain", "impact-meme", without, kit);
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_NE(testing::first_frame_rgb(*a), testing::first_frame_rgb(source_));
  EXPECT_EQ(testing::first_frame_rgb(*a), testing::first_frame_rgb(*b));

  // The kit name is drawn without what the font lacks; one with nothing visible is none.
  BrandKit plain_name;
  plain_name.name = " Acme";
  auto named = apply_and_save(source_, "named", "brand-bar", FormatOverlay{}, kit);
  auto plain = apply_and_save(source_, "plain-name", "brand-bar", FormatOverlay{}, plain_name);
  ASSERT_TRUE(named && plain);
  EXPECT_EQ(testing::first_frame_rgb(*named), testing::first_frame_rgb(*plain));
  BrandKit invisible;
  invisible.name = "\u200B\U0001F680";
  EXPECT_EQ(format_filters("brand-bar", FormatOverlay{}, invisible).value().size(), 1u);
  FormatOverlay zero_width_label;
  zero_width_label.label = "\u200B\u200D";
  auto split = format_filters("split-label", zero_width_label, plain_name).value();
  ASSERT_EQ(split.size(), 2u) << "the kit name stands in for a label with nothing visible";
  EXPECT_NE(split[1].find("text=' Acme'"), std::string::npos) << split[1];
  EXPECT_EQ(text_or_none("\U0001F525 Before \U0001F525"), "Before");
}

}  // namespace
}  // namespace pixorra::brand::compose
