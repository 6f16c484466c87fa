#include "ffmpeg/runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "ffmpeg/edit_export.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "storage/unfinished_writes.h"
#include "support/killed_run.h"
#include "support/media_fixtures.h"
#include "support/temp_data_home.h"
#include "support/unblocking_fifo.h"

namespace pixorra::ffmpeg {
namespace {

namespace fs = std::filesystem;
using testing::make_clip;

TEST(FormatSeconds, ThreeDecimalsRoundedToNearest) {
  const std::pair<double, const char*> cases[] = {{5, "5.000"},      {2.5, "2.500"}, {1.23456, "1.235"},
                                                  {0.0004, "0.000"}, {-5, "-5.000"}, {62.9996, "63.000"}};
  for (auto [seconds, text] : cases) EXPECT_EQ(format_seconds(seconds), text) << seconds;
}

TEST(EncoderArguments, AreTheTwelveInOrder) {
  EXPECT_EQ(encoder_arguments(), (std::vector<std::string>{"-c:v", "libx264", "-preset", "fast", "-crf", "23", "-c:a",
                                                           "aac", "-b:a", "128k", "-movflags", "+faststart"}));
}

TEST(ParseDurationReport, TakesTheFirstUsableDurationLine) {
  const std::pair<const char*, double> cases[] = {
      {"  Duration: 00:01:02.50, start: 0.000000, bitrate: 905 kb/s\n", 62.5},
      {"Duration: N/A, bitrate: N/A\n  Duration: 01:00:00.25, start: 0\n", 3600.25},
      {"x\r\n  Duration: 00:00:03.00\r\n", 3.0},
      {"Duration: 00:00:xx.00, start\nDuration: 00:02, start\nDuration: 1:2:3:4\n", 0.0},
      {"no report at all", 0.0},
      {"", 0.0},
  };
  for (auto [report, seconds] : cases) EXPECT_DOUBLE_EQ(parse_duration_report(report), seconds) << report;
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::fresh_dir("runner"); }
  fs::path dir_;
};

TEST_F(RunnerTest, ProbeMeasuresClipsAndGivesZeroForNoDuration) {
  make_clip(dir_ / "clip.mp4", {.seconds = 1.5});
  testing::make_image(dir_ / "still.png", "red");
  EXPECT_NEAR(probe_duration(dir_ / "clip.mp4").value(), 1.5, 0.05);
  EXPECT_EQ(probe_duration(dir_ / "missing.mp4").value(), 0.0);
  EXPECT_EQ(probe_duration(dir_ / "still.png").value(), 0.0);
}

TEST_F(RunnerTest, TrimReplacesTheVideoWithItsFirstSeconds) {
  fs::path video = dir_ / "clip.final.mp4";
  make_clip(video, {.seconds = 2});
  auto trimmed = trim_video(video, 1.0);
  ASSERT_TRUE(trimmed) << trimmed.error().display();
  EXPECT_EQ(*trimmed, video);
  EXPECT_NEAR(probe_duration(video).value(), 1.0, 0.1);
  EXPECT_FALSE(fs::exists(dir_ / "clip.final_trimmed.mp4"));
}

TEST_F(RunnerTest, TrimNeverTouchesAFileItDidNotMake) {
  // A file of the user's under the name a fixed work file would have.
  const fs::path users = dir_ / "clip_trimmed.mp4";
  testing::write_file(users, "the user's own file");
  const fs::path clip = dir_ / "clip.mp4";
  make_clip(clip, {.seconds = 2});
  const fs::path junk = dir_ / "junk.mp4";
  testing::write_file(junk, "not a video");
  testing::write_file(dir_ / "junk_trimmed.mp4", "another file of the user's");

  ASSERT_TRUE(trim_video(clip, 1.0));
  EXPECT_NEAR(probe_duration(clip).value(), 1.0, 0.1);
  EXPECT_EQ(testing::error_text(trim_video(junk, 1.0)), "ffmpeg trim failed");

  EXPECT_EQ(testing::read_file(users), "the user's own file");
  EXPECT_EQ(testing::read_file(dir_ / "junk_trimmed.mp4"), "another file of the user's");
  EXPECT_EQ(testing::read_file(junk), "not a video");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"clip.mp4", "clip_trimmed.mp4", "junk.mp4", "junk_trimmed.mp4"}));
}

// Every file of a folder with a hash of its content and its permissions.
std::map<std::string, std::pair<std::size_t, mode_t>> folder_state(const fs::path& dir) {
  std::map<std::string, std::pair<std::size_t, mode_t>> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    files[entry.path().filename().string()] = {std::hash<std::string>{}(testing::read_file(entry.path())),
                                               info.st_mode & 07777};
  }
  return files;
}

// kill -9 while ffmpeg writes beside the user's videos: ffmpeg ends with the
// program, the next start removes what it was writing, and the user's folder
// is as it was.
TEST_F(RunnerTest, AKilledTrimOrStitchLeavesTheUsersFolderAsItWas) {
  const fs::path a = dir_ / "a.mp4", b = dir_ / "b.mp4";
  make_clip(a, {.seconds = 1});
  make_clip(b, {.seconds = 1});
  fs::permissions(a, fs::perms(0644));
  const auto before = folder_state(dir_);
  struct Case {
    const char* name;
    std::vector<std::string> work;
    const char* stop_at;
  };
  const Case cases[] = {
      {"trim", {"trim", a.string(), "0.5"}, "+faststart"},
      {"stitch", {"stitch", (dir_ / "joined.mp4").string(), a.string(), b.string()}, "concat"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(testing::killed_during_ffmpeg(c.work, c.stop_at)) << c.name;
    // What the next start does.
    ASSERT_TRUE(storage::remove_unfinished_writes(storage::app_data_dir().value()));
    EXPECT_EQ(folder_state(dir_), before) << c.name;
  }
}

// The program's own files are private (mask 077); what ffmpeg writes where
// the user keeps videos is the user's: a trimmed video keeps its permissions,
// a new file or folder gets the user's mask. In the data folder all stays
// private.
TEST_F(RunnerTest, FilesWrittenForTheUserGetTheUsersModes) {
  const mode_t previous = ::umask(022);
  storage::use_private_file_modes();
  const mode_t users = storage::user_file_mode();
  const fs::path a = dir_ / "a.mp4", b = dir_ / "b.mp4", own = dir_ / "own.mp4";
  make_clip(a, {.seconds = 1});
  make_clip(b, {.seconds = 1});
  make_clip(own, {.seconds = 1});
  fs::permissions(a, fs::perms(0644));
  fs::permissions(own, fs::perms(0640));
  const fs::path media = storage::vault_media_dir().value();
  const mode_t folder = 0777 & ~storage::user_file_mask();
  struct Case {
    const char* name;
    std::function<bool()> work;
    std::vector<std::pair<fs::path, mode_t>> written;
  };
  const Case cases[] = {
      {"trim", [&] { return trim_video(a, 0.5).has_value(); }, {{a, 0644}}},
      {"trim of a file of the user's own mode", [&] { return trim_video(own, 0.5).has_value(); }, {{own, 0640}}},
      {"stitch",
       [&] {
         return stitch_videos({a, b}, dir_ / "joined.mp4").has_value();
       },
       {{dir_ / "joined.mp4", users}}},
      {"export into a new folder",
       [&] {
         return export_edit_with_caption({{b, 0, 0.5}}, dir_ / "new" / "e.mp4", std::nullopt).has_value();
       },
       {{dir_ / "new", folder}, {dir_ / "new" / "e.mp4", users}}},
      {"export into the media folder",
       [&] {
         return export_edit_with_caption({{b, 0, 0.5}}, media / "e.mp4", std::nullopt).has_value();
       },
       {{media / "e.mp4", 0600}}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.work()) << c.name;
    for (const auto& [path, mode] : c.written) {
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0) << c.name << ": " << path;
      EXPECT_EQ(info.st_mode & 07777, mode) << c.name << ": " << path;
    }
  }
  ::umask(previous);
}

TEST_F(RunnerTest, DurationMustBePositiveBeforeAnythingElse) {
  fs::path missing = dir_ / "missing.mp4";
  for (double seconds : {0.0, -1.0}) {
    EXPECT_EQ(testing::error_text(trim_video(missing, seconds)), "Trim duration must be positive");
    EXPECT_EQ(testing::error_text(extract_tail(missing, dir_ / "o.mp4", seconds)), "Tail duration must be positive");
    EXPECT_EQ(testing::error_text(extract_prefix(missing, dir_ / "o.mp4", seconds)),
              "Prefix duration must be positive");
  }
  const std::string not_found = "Video not found: " + missing.string();
  EXPECT_EQ(testing::error_text(trim_video(missing, 1)), not_found);
  EXPECT_EQ(testing::error_text(extract_tail(missing, dir_ / "o.mp4", 1)), not_found);
  EXPECT_EQ(testing::error_text(extract_prefix(missing, dir_ / "o.mp4", 1)), not_found);
  EXPECT_EQ(testing::error_text(extract_video_thumbnail(missing, "id")), not_found);
}

TEST_F(RunnerTest, TailAndPrefixCutTheRequestedSeconds) {
  fs::path video = dir_ / "clip.mp4";
  make_clip(video, {.seconds = 3});
  auto tail = extract_tail(video, dir_ / "tail.mp4", 1.0);
  auto prefix = extract_prefix(video, dir_ / "prefix.mp4", 2.0);
  ASSERT_TRUE(tail) << tail.error().display();
  ASSERT_TRUE(prefix) << prefix.error().display();
  EXPECT_NEAR(probe_duration(*tail).value(), 1.0, 0.1);
  EXPECT_NEAR(probe_duration(*prefix).value(), 2.0, 0.1);
  // The tail starts 2 s in: its first frame is the source's frame at 2 s, not its first.
  EXPECT_NE(testing::first_frame_rgb(*tail), testing::first_frame_rgb(video));
  EXPECT_NEAR(probe_duration(video).value(), 3.0, 0.1);
}

TEST_F(RunnerTest, StitchJoinsInOrderAndRemovesItsList) {
  fs::path quoted = dir_ / "it's a clip.mp4";
  make_clip(dir_ / "a.mp4", {.seconds = 1});
  make_clip(quoted, {.seconds = 2});
  auto joined = stitch_videos({dir_ / "a.mp4", quoted}, dir_ / "joined.mp4");
  ASSERT_TRUE(joined) << joined.error().display();
  EXPECT_EQ(*joined, dir_ / "joined.mp4");
  EXPECT_NEAR(probe_duration(*joined).value(), 3.0, 0.1);
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_FALSE(entry.path().filename().string().starts_with("concat_")) << entry.path();
}

TEST_F(RunnerTest, StitchRelativeSegmentsResolveAgainstTheWorkingFolder) {
  // The list lives in the output's folder; relative entries would be read from there.
  fs::path work = dir_ / "work";
  fs::create_directories(work / "out");
  make_clip(work / "a.mp4", {.seconds = 1});
  make_clip(work / "b.mp4", {.seconds = 1});
  fs::path before = fs::current_path();
  fs::current_path(work);
  auto joined = stitch_videos({"a.mp4", "b.mp4"}, "out/joined.mp4");
  fs::current_path(before);
  ASSERT_TRUE(joined) << joined.error().display();
  EXPECT_NEAR(probe_duration(work / "out/joined.mp4").value(), 2.0, 0.1);
}

TEST_F(RunnerTest, StitchFailures) {
  make_clip(dir_ / "a.mp4", {.seconds = 1});
  make_clip(dir_ / "b.mp4", {.seconds = 1});
  EXPECT_EQ(testing::error_text(stitch_videos({dir_ / "nope.mp4"}, dir_ / "o.mp4")),
            "stitch_videos requires at least two segment files");
  EXPECT_EQ(testing::error_text(stitch_videos({dir_ / "a.mp4", dir_ / "nope.mp4"}, dir_ / "o.mp4")),
            "Segment not found: " + (dir_ / "nope.mp4").string());
  testing::write_file(dir_ / "junk.mp4", "not a video");
  EXPECT_EQ(testing::error_text(stitch_videos({dir_ / "a.mp4", dir_ / "junk.mp4"}, dir_ / "o.mp4")),
            "ffmpeg stitch failed");
}

TEST_F(RunnerTest, StitchIntoOneOfItsSegmentsIsRefusedAndKeepsIt) {
  make_clip(dir_ / "a.mp4", {.seconds = 1});
  make_clip(dir_ / "b.mp4", {.seconds = 1});
  fs::create_hard_link(dir_ / "b.mp4", dir_ / "b-link.mp4");
  const std::string before = testing::read_file(dir_ / "b.mp4");
  for (const fs::path& output : {dir_ / "b.mp4", dir_ / "." / "b.mp4", dir_ / "b-link.mp4"}) {
    auto joined = stitch_videos({dir_ / "a.mp4", dir_ / "b.mp4"}, output);
    ASSERT_FALSE(joined) << output;
    EXPECT_TRUE(joined.error().display().starts_with("The output must not be one of the segment files"));
  }
  EXPECT_EQ(testing::read_file(dir_ / "b.mp4"), before);
}

// ffmpeg would wait on a FIFO for ever and read a device without end: every
// source a command names must be a regular file before ffmpeg sees it.
TEST_F(RunnerTest, SourcesThatAreNotRegularFilesNeverReachFfmpeg) {
  testing::TempDataHome home;
  make_clip(dir_ / "a.mp4", {.seconds = 1});
  testing::UnblockingFifo fifo(dir_ / "pipe.mp4");
  using testing::error_text;
  using Run = std::function<std::string(const fs::path&)>;
  const std::pair<const char*, Run> operations[] = {
      {"probe", [](const fs::path& p) { return error_text(probe_duration(p)); }},
      {"trim", [](const fs::path& p) { return error_text(trim_video(p, 0.5)); }},
      {"tail", [&](const fs::path& p) { return error_text(extract_tail(p, dir_ / "t.mp4", 0.5)); }},
      {"thumbnail", [](const fs::path& p) { return error_text(extract_video_thumbnail(p, "x")); }},
      {"stitch",
       [&](const fs::path& p) {
         return error_text(stitch_videos({dir_ / "a.mp4", p}, dir_ / "s.mp4"));
       }},
      {"edit export",
       [&](const fs::path& p) {
         return error_text(export_edit_with_caption({{p, 0, 1}}, dir_ / "e.mp4", std::nullopt));
       }},
  };
  for (const auto& [name, run] : operations) {
    for (const fs::path& source : {fifo.path(), fs::path("/dev/zero"), dir_}) {
      EXPECT_EQ(run(source), "IO error: not a regular file: " + source.string()) << name << " " << source;
    }
  }
  EXPECT_FALSE(fifo.was_opened());
}

TEST_F(RunnerTest, ThumbnailTakesTheFrameAtOneSecond) {
  make_clip(dir_ / "long.mp4", {.seconds = 2});
  make_clip(dir_ / "short.mp4", {.seconds = 0.5});
  auto thumbnail = extract_video_thumbnail(dir_ / "long.mp4", "abc");
  ASSERT_TRUE(thumbnail) << thumbnail.error().display();
  EXPECT_EQ(*thumbnail, storage::thumbnails_dir().value() / "abc_thumb.jpg");
  EXPECT_FALSE(testing::first_frame_rgb(*thumbnail).empty());
  EXPECT_EQ(testing::error_text(extract_video_thumbnail(dir_ / "short.mp4", "def")),
            "ffmpeg thumbnail extraction failed");
}

// The thumbnail as extract_video_thumbnail makes it, and the duration that
// probe_duration gives after decoding the whole file, from one run that reads
// only the file's start.
TEST_F(RunnerTest, ThumbnailAndDurationComeFromOneRun) {
  make_clip(dir_ / "long.mp4", {.seconds = 2.2});
  make_clip(dir_ / "short.mp4", {.seconds = 0.5});
  struct Case {
    const char* file;
    std::string thumbnail;  // the file name, or the failure
  };
  const Case cases[] = {
      {"long.mp4", "abc_thumb.jpg"},
      {"short.mp4", "ffmpeg thumbnail extraction failed"},
      {"missing.mp4", "Video not found: " + (dir_ / "missing.mp4").string()},
  };
  for (const auto& c : cases) {
    auto made = thumbnail_and_duration(dir_ / c.file, "abc");
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->seconds, probe_duration(dir_ / c.file).value()) << c.file;
    if (made->thumbnail) {
      EXPECT_EQ(*made->thumbnail, storage::thumbnails_dir().value() / c.thumbnail);
      EXPECT_FALSE(testing::first_frame_rgb(*made->thumbnail).empty());
      fs::remove(*made->thumbnail);
    } else {
      EXPECT_EQ(made->thumbnail.error().display(), c.thumbnail) << c.file;
    }
  }
  EXPECT_NEAR(thumbnail_and_duration(dir_ / "long.mp4", "abc")->seconds, 2.2, 0.05);

  // No thumbnail folder can be made (a file stands where it would go): the
  // duration is still read.
  fs::create_directories(dir_ / "blocked" / "Pixorra");
  testing::write_file(dir_ / "blocked" / "Pixorra" / "thumbnails", "");
  testing::ScopedEnv data("XDG_DATA_HOME", (dir_ / "blocked").string());
  auto blocked = thumbnail_and_duration(dir_ / "long.mp4", "abc");
  ASSERT_TRUE(blocked) << blocked.error().display();
  EXPECT_FALSE(blocked->thumbnail);
  EXPECT_EQ(blocked->seconds, probe_duration(dir_ / "long.mp4").value());
}

TEST_F(RunnerTest, ThumbnailInADataFolderNamedLikeAPattern) {
  // The image writer would fill "%d" with a frame number and write elsewhere.
  testing::ScopedEnv data("XDG_DATA_HOME", (dir_ / "data%d").string());
  make_clip(dir_ / "clip%d.mp4", {.seconds = 2});
  auto thumbnail = extract_video_thumbnail(dir_ / "clip%d.mp4", "abc");
  ASSERT_TRUE(thumbnail) << thumbnail.error().display();
  EXPECT_EQ(*thumbnail, dir_ / "data%d" / "Pixorra" / "thumbnails" / "abc_thumb.jpg");
  EXPECT_TRUE(fs::is_regular_file(*thumbnail));
  EXPECT_FALSE(fs::exists(dir_ / "data1"));
}

}  // namespace
}  // namespace pixorra::ffmpeg
