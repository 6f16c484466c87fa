#include "brand/compose.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/media_fixtures.h"
#include "support/temp_data_home.h"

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

TEST(FormatFilters, DrawEachFormatsTextsInOrder) {
  BrandKit kit;
  kit.name = " Acme ";
  FormatOverlay all{"Top", "Bottom", "Head", "Quote", "Attr", "  Before  "};
  auto line = [](std::string text, std::string y, int size, std::string colour = "white") {
    return "drawtext=fontfile=" + kFont + ":text='" + text + "':fontsize=" + std::to_string(size) +
           ":fontcolor=" + colour + ":borderw=4:bordercolor=black@0.85:x=(w-text_w)/2:y=" + y;
  };
  auto in_bar = [](std::string text, int bar, int size) {
    return "drawtext=fontfile=" + kFont + ":text='" + text + "':fontsize=" + std::to_string(size) +
           ":fontcolor=white:borderw=2:bordercolor=black@0.6:x=(w-text_w)/2:y=h-" + std::to_string(bar) + "+(" +
           std::to_string(bar) + "-text_h)/2";
  };
  struct Case {
    const char* id;
    std::vector<std::string> filters;
  };
  const Case cases[] = {
      {"impact-meme", {line("Top", "h*0.06", 48), line("Bottom", "h*0.88-text_h", 42)}},
      {"quote-card", {line("Quote", "(h-text_h)/2", 36), line("Attr", "h*0.82-text_h", 24, "white@0.95")}},
      {"vertical-headline", {line("Head", "h*0.10", 56), line("Bottom", "h*0.88-text_h", 42)}},
      {"split-label", {"drawbox=x=0:y=ih-72:w=iw:h=72:color=0x1e3a8a@0.92:t=fill", in_bar("Before", 72, 32)}},
      {"brand-bar",
       {"drawbox=x=0:y=0:w=iw:h=64:color=0x1e3a8a@0.95:t=fill", in_bar(" Acme ", 64, 28), line("Head", "h*0.45", 44),
        line("Bottom", "h*0.88-text_h", 42)}},
  };
  for (const auto& c : cases) EXPECT_EQ(format_filters(c.id, all, kit).value(), c.filters) << c.id;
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

TEST_F(ApplyFormat, ANulInATextIsDroppedNotTheRestOfTheText) {
  FormatOverlay with_nul, without;
  with_nul.top_text = std::string("Top\0Text", 8);
  without.top_text = "TopText";
  auto a = apply_and_save(source_, "nul", "impact-meme", with_nul, BrandKit{});
  auto b = apply_and_save(source_, "plain", "impact-meme", without, BrandKit{});
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_EQ(testing::first_frame_rgb(*a), testing::first_frame_rgb(*b));
}

}  // namespace
}  // namespace pixorra::brand::compose
