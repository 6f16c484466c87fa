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

}  // namespace
}  // namespace pixorra::ffmpeg
