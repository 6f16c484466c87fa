#include "ffmpeg/video_frame.h"

#include <gtest/gtest.h>

#include "support/media_fixtures.h"

namespace pixorra::ffmpeg {
namespace {

namespace fs = std::filesystem;

TEST(FirstVideoFrame, AnswersTheDecodedSizeOrNoneWithoutAPicture) {
  const fs::path dir = testing::fresh_dir("video-frame");
  testing::make_clip(dir / "clip.mp4", {.seconds = 1, .size = "320x240"});
  testing::make_clip(dir / "sound.mp4", {.seconds = 1, .video = false});
  // Filmed upright: stored 320×240 with a quarter turn, drawn on 240×320.
  testing::ffmpeg_output({"-y", "-i", (dir / "clip.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
                          (dir / "turned.mp4").string()});
  testing::write_file(dir / "page.mp4", "<html>not a video</html>");
  struct Case {
    std::string file;
    std::optional<FrameSize> size;
  };
  const std::vector<Case> cases = {
      {"clip.mp4", FrameSize{320, 240}}, {"turned.mp4", FrameSize{240, 320}}, {"sound.mp4", std::nullopt},
      {"page.mp4", std::nullopt},        {"missing.mp4", std::nullopt},
  };
  for (const auto& c : cases) {
    auto frame = first_video_frame(dir / c.file);
    ASSERT_TRUE(frame) << c.file << ": " << frame.error().display();
    EXPECT_EQ(*frame, c.size) << c.file;
  }
}

// The first frame, and where the picture stops looking around the length
// asked about (or the one the file declares).
TEST(PictureEnds, TellsWhereThePictureStopsNearTheEnd) {
  const fs::path dir = testing::fresh_dir("picture-ends");
  testing::make_clip(dir / "clip.mp4", {.seconds = 4, .size = "64x36", .frame_rate = 10});
  testing::make_clip(dir / "sound.mp4", {.seconds = 4, .video = false});
  struct Case {
    std::string file;
    std::optional<double> seconds;
    bool first_frame;
    std::optional<double> stops_at;
  };
  const std::vector<Case> cases = {
      {"clip.mp4", 4.0, true, 4.0},
      {"clip.mp4", std::nullopt, true, 4.0},
      {"clip.mp4", 3.0, true, 4.0},           // runs on: seen up to its end, within the window
      {"clip.mp4", 8.0, true, std::nullopt},  // nothing near 8 s
      {"sound.mp4", 4.0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto ends = picture_ends(dir / c.file, c.seconds);
    ASSERT_TRUE(ends) << c.file << ": " << ends.error().display();
    EXPECT_EQ(ends->first_frame.has_value(), c.first_frame) << c.file;
    EXPECT_EQ(ends->stops_at.has_value(), c.stops_at.has_value()) << c.file << " " << c.seconds.value_or(-1);
    if (ends->stops_at && c.stops_at) EXPECT_NEAR(*ends->stops_at, *c.stops_at, 0.05) << c.file;
    EXPECT_NEAR(ends->declared_seconds, 4.0, 0.05) << c.file;
  }
}

}  // namespace
}  // namespace pixorra::ffmpeg
