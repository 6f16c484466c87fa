#include "ffmpeg/input_report.h"

#include <gtest/gtest.h>

#include "ffmpeg/file_arguments.h"
#include "ffmpeg/runner.h"
#include "support/media_fixtures.h"

namespace pixorra::ffmpeg {
namespace {

namespace fs = std::filesystem;

// Report lines as Debian's ffmpeg 5.1 writes them.
constexpr std::string_view kReport = R"(Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':
  Metadata:
    encoder         : Lavf59.27.100
  Duration: 00:00:05.00, start: 0.000000, bitrate: 5489 kb/s
  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1920x1080 [SAR 1:1 DAR 16:9], 5409 kb/s, 30 fps, 30 tbr, 15360 tbn (default)
    Metadata:
      handler_name    : VideoHandler
  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s (default)
Input #1, avi, from 'b.avi':
  Stream #1:0: Video: mpeg4 (Simple Profile) (FMP4 / 0x34504D46), yuv420p, 640x360 [SAR 1:1 DAR 16:9], 644 kb/s, 25 fps, 25 tbr, 25 tbn
Input #2, mov,mp4,m4a,3gp,3g2,mj2, from 'c.mp4':
  Stream #2:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), 640x480 [SAR 1:1 DAR 4:3], 10 kb/s, 25 fps, 25 tbr, 12800 tbn (default)
  Stream #2:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 70 kb/s (default)
  Stream #2:2[0x3](und): Video: mjpeg (Baseline), yuvj420p(pc, bt470bg/unknown/unknown), 300x300, 90k tbr, 90k tbn (attached pic)
Input #3, wav, from 'd.wav':
  Stream #3:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, 1 channels, s16, 705 kb/s
Input #4, rawvideo, from 'e.raw':
  Stream #4:0: Video: rawvideo, 1 reference frame
)";

TEST(ReadInputStreams, TakesEachInputsFirstPictureItsSoundAndLength) {
  // Input 10 is reported as "Stream #10:0" and must not be taken for input 1.
  const std::string report = std::string(kReport) +
                             "Input #10, avi, from 'k.avi':\n"
                             "  Duration: N/A, bitrate: N/A\n"
                             "  Stream #10:0: Video: mpeg4, yuv420p, 64x64, 5 fps, 5 tbr, 5 tbn\n"
                             "  Stream #10:1: Audio: mp3, 48000 Hz, stereo, fltp, 128 kb/s\n";
  const auto inputs = read_input_streams(report, 11);
  ASSERT_EQ(inputs.size(), 11u);
  struct Case {
    std::size_t input;
    std::optional<InputStreams> expected;
  };
  const Case cases[] = {
      {0,
       InputStreams{"yuv420p(progressive)", "1920x1080 [SAR 1:1 DAR 16:9]", "30 fps, 30 tbr", "44100 Hz, mono", 5.0}},
      // The length of input 0 is not that of the inputs after it.
      {1, InputStreams{"yuv420p", "640x360 [SAR 1:1 DAR 16:9]", "25 fps, 25 tbr", ""}},
      // The cover picture after the video is not the one joined.
      {2, InputStreams{"yuv420p(tv, bt709, progressive)", "640x480 [SAR 1:1 DAR 4:3]", "25 fps, 25 tbr",
                       "44100 Hz, mono"}},
      {3, std::nullopt},  // sound alone
      {4, std::nullopt},  // a picture not described in the usual form
      {5, std::nullopt},  // not in the report
      {10, InputStreams{"yuv420p", "64x64", "5 fps, 5 tbr", "48000 Hz, stereo"}},
  };
  for (const auto& c : cases) EXPECT_EQ(inputs[c.input], c.expected) << "input " << c.input;
  EXPECT_TRUE(read_input_streams(report, 0).empty());
  EXPECT_EQ(inputs[2]->pixel_format(), "yuv420p");
  EXPECT_EQ(inputs[0]->sample_aspect_ratio(), "1/1");
  EXPECT_EQ(inputs[10]->sample_aspect_ratio(), std::nullopt);
}

// The rate as a filter takes it, exact where the report rounds NTSC's.
TEST(InputStreams, FrameRateAsAFraction) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"30 fps, 30 tbr", "30/1"},
      {"29.97 fps, 29.97 tbr", "30000/1001"},
      {"23.98 fps, 23.98 tbr", "24000/1001"},
      {"59.94 tbr", "60000/1001"},
      {"29.83 fps, 30 tbr", "30/1"},  // the rate played at, not the average
      {"12.50 fps, 12.50 tbr", "25/2"},
      {"29.50 fps", "59/2"},
      {"1k tbr", "1000/1"},
      {"0 fps, 0 tbr", std::nullopt},
      {"many fps", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [rates, expected] : cases)
    EXPECT_EQ((InputStreams{"yuv420p", "64x64", rates, ""}.frame_rate()), expected) << rates;
}

TEST(InputStreams, SoundFormatAsTheFiltersTakeIt) {
  const std::pair<const char*, std::optional<SoundFormat>> cases[] = {
      {"44100 Hz, mono", SoundFormat{"44100", "mono"}},
      {"48000 Hz, 5.1(side)", SoundFormat{"48000", "5.1(side)"}},
      {"22050 Hz, 3 channels", SoundFormat{"22050", "3c"}},
      {"", std::nullopt},
      {"aac (LC)", std::nullopt},
      {"many Hz, mono", std::nullopt},
  };
  for (const auto& [sound, expected] : cases)
    EXPECT_EQ((InputStreams{"yuv420p", "64x64", "25 fps", sound}.sound_format()), expected) << sound;
}

// What the real ffmpeg reports of files that differ in what a join depends on.
TEST(ReadInputStreams, ToldApartInTheRealReport) {
  const fs::path dir = testing::fresh_dir("input-report");
  const fs::path a = dir / "a.mp4", same = dir / "same.mp4", faster = dir / "faster.mp4", silent = dir / "silent.mp4",
                 finer = dir / "finer.mp4";
  testing::make_clip(a, {.seconds = 1});
  testing::make_clip(same, {.seconds = 2});
  testing::make_clip(faster, {.seconds = 1, .frame_rate = 30});
  testing::make_clip(silent, {.seconds = 1, .sample_rate = 0});
  testing::make_clip(finer, {.seconds = 1, .sample_rate = 48000});
  std::vector<std::string> args{"-hide_banner"};
  for (const auto& file : {a, same, faster, silent, finer}) append_arguments(args, {"-i", file.string()});
  auto run = run_process("ffmpeg", args);
  ASSERT_TRUE(run.has_value());
  const auto inputs = read_input_streams(run->standard_error, 5);
  ASSERT_TRUE(inputs[0] && inputs[1] && inputs[2] && inputs[3] && inputs[4]) << run->standard_error;
  EXPECT_EQ(inputs[0]->frame, inputs[1]->frame);
  EXPECT_EQ(inputs[0]->rates, inputs[1]->rates);
  EXPECT_EQ(inputs[0]->sound, inputs[1]->sound);
  EXPECT_NEAR(inputs[0]->seconds.value_or(0), 1.0, 0.05);
  EXPECT_NEAR(inputs[1]->seconds.value_or(0), 2.0, 0.05);
  EXPECT_NE(inputs[0]->rates, inputs[2]->rates);
  EXPECT_EQ(inputs[0]->frame_rate(), "25/1");
  EXPECT_EQ(inputs[2]->frame_rate(), "30/1");
  EXPECT_EQ(inputs[0]->frame, inputs[2]->frame);
  EXPECT_EQ(inputs[0]->pixels, inputs[3]->pixels);
  EXPECT_EQ(inputs[0]->frame, inputs[3]->frame);
  EXPECT_EQ(inputs[0]->rates, inputs[3]->rates);
  EXPECT_EQ(inputs[0]->sound_format(), (SoundFormat{"44100", "mono"}));
  EXPECT_FALSE(inputs[3]->has_sound());
  EXPECT_EQ(inputs[4]->sound_format(), (SoundFormat{"48000", "mono"}));
}

}  // namespace
}  // namespace pixorra::ffmpeg
