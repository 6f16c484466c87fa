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

// Where each stream and the decoded picture end, on the file's own timeline,
// and whether its header states its length or leaves it to the data.
TEST(PictureEnds, TellsWhereStreamsAndPictureEndOnTheFilesTimeline) {
  const fs::path dir = testing::fresh_dir("picture-ends");
  const auto& made = testing::six_second_clips();
  testing::make_clip(dir / "sound.mp4", {.seconds = 4, .video = false});
  testing::write_file(dir / "page.mp4", "<html>not a video</html>");
  struct Case {
    std::string file, bytes;
    std::optional<double> stops_at, declared;
    double frames_end, data_end;
  };
  const std::vector<Case> cases = {
      {"plain.mp4", made.plain, 6.0, 6.0, 6.0, 6.0},
      // Its picture from 1.5 s on: the declared length counts from 0.
      {"offset.mp4", made.offset, 7.5, 7.5, 7.5, 7.5},
      // Times from 1.4 s: the length is the data's, counted from there.
      {"clip.ts", made.transport, 6.1, std::nullopt, 6.1, 6.1},
      {"longer_sound.mp4", made.longer_sound, 6.0, 8.0, 6.0, 8.0},
      {"pipe.webm", made.piped_webm, 6.0, std::nullopt, 6.0, 6.0},
      {"clip.webm", made.webm, 6.0, 6.0, 6.0, 6.0},
      {"fragmented.mp4", made.fragmented, 6.0, std::nullopt, 6.0, 6.0},
      {"cut.mp4", made.fragmented_to_2s, 2.0, std::nullopt, 2.0, 2.2},
      {"open_ended_third.mp4", made.open_ended.substr(0, made.open_ended.size() / 3), 1.5, 6.0, 1.7, 1.7},
      {"zeroed.mp4", made.zeroed, std::nullopt, 6.0, 6.0, 6.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::write_file(dir / c.file, c.bytes);
    auto ends = picture_ends(dir / c.file);
    ASSERT_TRUE(ends) << ends.error().display();
    EXPECT_EQ(ends->first_frame, (FrameSize{64, 36}));
    EXPECT_EQ(ends->stops_at.has_value(), c.stops_at.has_value());
    if (ends->stops_at && c.stops_at) EXPECT_NEAR(*ends->stops_at, *c.stops_at, 0.15);
    EXPECT_EQ(ends->declared_seconds.has_value(), c.declared.has_value());
    if (ends->declared_seconds && c.declared) EXPECT_NEAR(*ends->declared_seconds, *c.declared, 0.05);
    EXPECT_NEAR(ends->frames_end, c.frames_end, 0.15);
    EXPECT_NEAR(ends->data_end, c.data_end, 0.15);
  }
  for (const std::string file : {"sound.mp4", "page.mp4"}) {
    auto ends = picture_ends(dir / file);
    ASSERT_TRUE(ends) << file << ": " << ends.error().display();
    EXPECT_FALSE(ends->first_frame) << file;
  }
  EXPECT_EQ(testing::error_text(picture_ends(dir / "missing.mp4")), "IO error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pixorra::ffmpeg
