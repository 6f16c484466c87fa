#include "ffmpeg/edit_export.h"

#include <gtest/gtest.h>

#include "ffmpeg/runner.h"
#include "support/media_fixtures.h"

namespace pixorra::ffmpeg {
namespace {

namespace fs = std::filesystem;
using testing::error_text;

class ExportEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::fresh_dir("export");
    source_ = dir_ / "source.mp4";
    testing::make_clip(source_, {.seconds = 3});
    out_dir_ = dir_ / "out";
  }
  // Only the output may remain beside it: clips, lists and intermediates are gone.
  void expect_only_output_left(const fs::path& output) {
    for (const auto& entry : fs::directory_iterator(output.parent_path()))
      EXPECT_EQ(entry.path(), output) << "left behind: " << entry.path();
  }
  fs::path dir_, source_, out_dir_;
};

TEST_F(ExportEdit, OneRangeBecomesTheOutput) {
  fs::path output = out_dir_ / "one.mp4";
  auto done = export_edit_with_caption({{source_, 1.0, 2.5}}, output, std::nullopt);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(*done, output);
  EXPECT_NEAR(probe_duration(output).value(), 1.5, 0.1);
  expect_only_output_left(output);
}

TEST_F(ExportEdit, RangesAreCutAndJoinedInListOrder) {
  fs::path output = out_dir_ / "three.mp4";
  auto done =
      export_edit_with_caption({{source_, 2.0, 3.0}, {source_, 0.0, 0.5}, {source_, 1.0, 2.0}}, output, std::nullopt);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_NEAR(probe_duration(output).value(), 2.5, 0.15);
  // The export opens with the source's third second, not its first frame.
  EXPECT_NE(testing::first_frame_rgb(output), testing::first_frame_rgb(source_));
  expect_only_output_left(output);
}

TEST_F(ExportEdit, CaptionIsBurnedIn) {
  fs::path plain = out_dir_ / "plain.mp4";
  fs::path captioned = dir_ / "captioned" / "captioned.mp4";
  ASSERT_TRUE(export_edit_with_caption({{source_, 0.0, 1.0}}, plain, std::nullopt));
  auto done = export_edit_with_caption({{source_, 0.0, 1.0}}, captioned,
                                       CaptionBurnOptions{"  Hello, it's 50%: C:\\x  ", "top", 200});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_NEAR(probe_duration(captioned).value(), 1.0, 0.1);
  EXPECT_NE(testing::first_frame_rgb(captioned), testing::first_frame_rgb(plain));
  expect_only_output_left(captioned);
}

// 48 px and 28 characters on a 640 px clip: the burned-in line is drawn
// smaller, whole, away from both edges.
TEST_F(ExportEdit, AWideCaptionStaysInsideTheFrame) {
  const fs::path grey = dir_ / "grey.mp4";
  testing::ffmpeg_output({"-y", "-f", "lavfi", "-i", "color=c=gray:s=640x360:d=1", "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", grey.string()});
  const fs::path plain = out_dir_ / "plain.mp4", captioned = out_dir_ / "captioned.mp4";
  ASSERT_TRUE(export_edit_with_caption({{grey, 0, 1}}, plain, std::nullopt));
  auto done = export_edit_with_caption({{grey, 0, 1}}, captioned,
                                       CaptionBurnOptions{"WHAT A DAY AT THE BIG GAME!!", "bottom", 48});
  ASSERT_TRUE(done) << done.error().display();
  const std::string before = testing::first_frame_rgb(plain), after = testing::first_frame_rgb(captioned);
  ASSERT_EQ(before.size(), 640u * 360 * 3);
  ASSERT_EQ(after.size(), before.size());
  int at_edges = 0, inside = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (std::abs(int(static_cast<unsigned char>(before[i])) - int(static_cast<unsigned char>(after[i]))) <= 24)
      continue;
    const int x = static_cast<int>(i / 3 % 640);
    (x < 26 || x >= 640 - 26 ? at_edges : inside)++;
  }
  EXPECT_EQ(at_edges, 0);
  EXPECT_GT(inside, 1000);
}

TEST_F(ExportEdit, FailuresInTheirOrderOfChecking) {
  fs::path output = out_dir_ / "o.mp4";
  testing::write_file(dir_ / "junk.mp4", "not a video");
  struct Case {
    const char* name;
    std::vector<EditSegmentInput> ranges;
    fs::path output;
    std::optional<CaptionBurnOptions> caption;
    std::string error;
  };
  const Case cases[] = {
      {"root output", {{source_, 0, 1}}, "/", std::nullopt, "Invalid output path"},
      {"no ranges", {}, output, std::nullopt, "Add at least one clip to export"},
      {"missing clip",
       {{source_, 0, 1}, {dir_ / "nope.mp4", 0, 1}},
       output,
       std::nullopt,
       "Clip not found: " + (dir_ / "nope.mp4").string()},
      {"exactly 0.05 s", {{source_, 0, 0.05}}, output, std::nullopt, "Clip must be at least 0.05 seconds"},
      {"end before start", {{source_, 2, 1}}, output, std::nullopt, "Clip must be at least 0.05 seconds"},
      {"not a video", {{dir_ / "junk.mp4", 0, 1}}, output, std::nullopt, "ffmpeg range trim failed"},
      {"blank caption", {{source_, 0, 1}}, output, CaptionBurnOptions{" \n ", "top", 40}, "Caption text is empty"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(export_edit_with_caption(c.ranges, c.output, c.caption)), c.error) << c.name;
  // Nothing but possibly the plain join of the blank-caption case was left behind.
  if (fs::exists(out_dir_))
    for (const auto& entry : fs::directory_iterator(out_dir_))
      EXPECT_FALSE(entry.path().filename().string().starts_with("edit_")) << entry.path();
}

TEST_F(ExportEdit, JustOverTheShortestRangePasses) {
  auto done = export_edit_with_caption({{source_, 0, 0.051}}, out_dir_ / "short.mp4", std::nullopt);
  EXPECT_TRUE(done) << done.error().display();
}

TEST_F(ExportEdit, OutputOverASourceIsRefusedAndTheSourceKept) {
  const std::string before = testing::read_file(source_);
  for (const auto& caption : {std::optional<CaptionBurnOptions>{}, std::optional<CaptionBurnOptions>{{"Hi", "", 40}}}) {
    auto done = export_edit_with_caption({{source_, 0, 1}, {source_, 1, 2}}, source_, caption);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().display().starts_with("The output must not be one of the source clips"));
  }
  EXPECT_EQ(testing::read_file(source_), before);
}

// The size is an expression of the frame that fits the text to it (see
// drawtext_test); before the frame is known it is the clamped size.
TEST(CaptionFilter, PlacesAndClampsTheCaption) {
  struct Case {
    const char* position;
    std::uint32_t size;
    std::string size_text, y;
  };
  const Case cases[] = {
      {"top", 40, "40", "h*0.10"},           {"center", 8, "16", "(h-text_h)/2"}, {"Top", 200, "120", "h*0.88-text_h"},
      {"CENTER", 16, "16", "h*0.88-text_h"}, {"", 120, "120", "h*0.88-text_h"},
  };
  for (const auto& c : cases) {
    const std::string filter = caption_filter("a:b", c.position, c.size);
    EXPECT_TRUE(
        filter.starts_with("drawtext=fontfile=/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf:"
                           "text='a\\:b':fontsize='if(gt(w,0),"))
        << filter;
    EXPECT_TRUE(filter.ends_with("," + c.size_text +
                                 ")':fontcolor=white:borderw=4:bordercolor=black@0.8:x=(w-text_w)/2:y=" + c.y))
        << c.position;
  }
}

}  // namespace
}  // namespace pixorra::ffmpeg
