#include "ffmpeg/edit_export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "ffmpeg/runner.h"
#include "storage/data_dir.h"
#include "storage/unfinished_writes.h"
#include "support/killed_run.h"
#include "support/media_fixtures.h"
#include "support/temp_data_home.h"

namespace pixorra::ffmpeg {
namespace {

namespace fs = std::filesystem;
using testing::ClipOptions;
using testing::error_text;

// The export as separate ffmpeg runs: every range cut and encoded at the
// first source's frame rate (25 fps in every case below), the clips joined by
// copying, the caption burned in by a second encode. A one-pass export must
// give what these give.
void export_in_steps(const std::vector<EditSegmentInput>& ranges, const fs::path& output,
                     const CaptionBurnOptions& caption, FrameSize frame) {
  const fs::path dir = output.parent_path() / "steps";
  fs::create_directories(dir);
  std::ofstream list(dir / "list.txt");
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const fs::path clip = dir / fmt::format("clip{}.mp4", i);
    std::vector<std::string> cut{"-y",
                                 "-ss",
                                 format_seconds(ranges[i].start_seconds),
                                 "-i",
                                 ranges[i].file_path.string(),
                                 "-t",
                                 format_seconds(ranges[i].end_seconds - ranges[i].start_seconds),
                                 "-vf",
                                 "fps=25"};
    append_arguments(cut, encoder_arguments());
    cut.push_back(clip.string());
    testing::ffmpeg_output(cut);
    list << "file '" << clip.string() << "'\n";
  }
  list.close();
  testing::ffmpeg_output({"-y", "-f", "concat", "-safe", "0", "-i", (dir / "list.txt").string(), "-c", "copy",
                          (dir / "joined.mp4").string()});
  testing::ffmpeg_output({"-y", "-i", (dir / "joined.mp4").string(), "-vf",
                          caption_filter(caption.text, caption.position, caption.font_size, frame).value(), "-c:v",
                          "libx264", "-preset", "fast", "-crf", "23", "-c:a", "copy", "-movflags", "+faststart",
                          output.string()});
  fs::remove_all(dir);
}

// Codec, picture and sound of every stream, one line each.
std::string streams_of(const fs::path& path) {
  auto run = run_process(
      "ffprobe", {"-v", "error", "-show_entries",
                  "stream=codec_type,codec_name,profile,width,height,pix_fmt,r_frame_rate,sample_rate,channels", "-of",
                  "compact", path.string()});
  EXPECT_TRUE(run && run->succeeded()) << path;
  return run ? run->standard_output : "";
}

// The frame shown at `seconds`, as packed RGB24 bytes.
std::string frame_at(const fs::path& path, double seconds) {
  return testing::ffmpeg_output({"-ss", format_seconds(seconds), "-i", path.string(), "-frames:v", "1", "-f",
                                 "rawvideo", "-pix_fmt", "rgb24", "-"});
}

// The largest mean difference of one pixel row between two frames of `width`.
double largest_row_difference(const std::string& a, const std::string& b, int width) {
  double largest = 0;
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  for (std::size_t start = 0; start + row <= std::min(a.size(), b.size()); start += row) {
    long sum = 0;
    for (std::size_t i = start; i < start + row; ++i)
      sum += std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i])));
    largest = std::max(largest, double(sum) / double(row));
  }
  return largest;
}

// The decoded picture of every frame, one hash a frame, with its timing.
std::string frame_hashes(const fs::path& path) {
  return testing::ffmpeg_output({"-i", path.string(), "-map", "0:v", "-f", "framemd5", "-"});
}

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

// The sources of the cases below, beside the 3-second 320x240 clip at 25 fps.
enum class Source { Main, Small, SmallAtOneRate, OtherRate, Silent, SamePicture };

ClipOptions spec_of(Source source) {
  switch (source) {
    case Source::Small: return {.seconds = 2, .size = "160x120", .frame_rate = 30};
    case Source::SmallAtOneRate: return {.seconds = 2, .size = "160x120"};
    case Source::OtherRate: return {.seconds = 2, .frame_rate = 30};
    case Source::Silent: return {.seconds = 2, .sample_rate = 0};
    default: return {.seconds = 2};
  }
}

struct SourcedRange {
  Source source;
  double start, end;
};

// A captioned export is what cutting, joining and burning in as separate encodes
// gives: the same streams, the same length (to a frame) and the caption in the
// same place, each range sampled in its middle. Ranges from sources of another
// frame size or rate, or without sound, are scaled to the first's frame and
// brought to its rate as the join is re-encoded.
struct StepsCase {
  const char* name;
  std::vector<SourcedRange> ranges;
  CaptionBurnOptions caption;
};

void PrintTo(const StepsCase& c, std::ostream* out) {
  *out << c.name;
}

class ExportOfSources : public ExportEdit {
 protected:
  std::vector<EditSegmentInput> inputs_of(const std::vector<SourcedRange>& ranges) {
    std::vector<EditSegmentInput> inputs;
    for (const auto& range : ranges) {
      fs::path file = source_;
      if (range.source != Source::Main) {
        file = dir_ / fmt::format("source{}.mp4", static_cast<int>(range.source));
        if (!fs::exists(file)) testing::make_clip(file, spec_of(range.source));
      }
      inputs.push_back({file, range.start, range.end});
    }
    return inputs;
  }
};

class CaptionedExport : public ExportOfSources, public ::testing::WithParamInterface<StepsCase> {};

TEST_P(CaptionedExport, MatchesTheSeparateSteps) {
  const std::vector<EditSegmentInput> ranges = inputs_of(GetParam().ranges);
  const CaptionBurnOptions& caption = GetParam().caption;
  const fs::path ours = out_dir_ / "ours.mp4", steps = dir_ / "steps.mp4", plain = dir_ / "plain.mp4";
  auto done = export_edit_with_caption(ranges, ours, caption);
  ASSERT_TRUE(done) << done.error().display();
  // Laid out for the smallest frame among the sources, drawn on the first one's.
  auto small = [](const SourcedRange& r) { return r.source == Source::Small || r.source == Source::SmallAtOneRate; };
  const bool mixed = std::ranges::any_of(GetParam().ranges, small);
  export_in_steps(ranges, steps, caption, mixed ? FrameSize{160, 120} : FrameSize{320, 240});
  const int width = small(GetParam().ranges[0]) ? 160 : 320, height = width * 3 / 4;
  ASSERT_TRUE(export_edit_with_caption(ranges, plain, std::nullopt));

  EXPECT_EQ(streams_of(ours), streams_of(steps));
  EXPECT_NEAR(probe_duration(ours).value(), probe_duration(steps).value(), 0.041);
  double at = 0;
  for (const auto& range : ranges) {
    const double middle = at + (range.end_seconds - range.start_seconds) / 2;
    at += range.end_seconds - range.start_seconds;
    const std::string frame = frame_at(ours, middle), reference = frame_at(steps, middle);
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(width * height * 3)) << "at " << middle;
    ASSERT_EQ(reference.size(), frame.size()) << "at " << middle;
    EXPECT_GT(largest_row_difference(reference, frame_at(plain, middle), width), 40) << "no caption at " << middle;
    // A second generation of encoding differs by a few levels a row; a caption
    // moved or missing by far more.
    EXPECT_LT(largest_row_difference(frame, reference, width), 20) << "at " << middle;
  }
  expect_only_output_left(ours);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptionedExport,
    ::testing::Values(
        StepsCase{"OneRange", {{Source::Main, 0.5, 2.5}}, {"Launch day: 100% ready, it's 'on'", "bottom", 28}},
        StepsCase{"ThreeRangesOfOneSource",
                  {{Source::Main, 2.0, 3.0}, {Source::Main, 0.0, 0.6}, {Source::Main, 1.0, 2.0}},
                  {"Three cuts, one caption", "top", 24}},
        StepsCase{"TwoSourcesOfOnePicture",
                  {{Source::Main, 0.0, 1.0}, {Source::SamePicture, 0.5, 1.5}},
                  {"Two sources", "bottom", 30}},
        StepsCase{"TwoSourcesOfDifferentFrames",
                  {{Source::Main, 0.0, 1.0}, {Source::Small, 0.5, 1.5}},
                  {"Mixed sources", "center", 30}},
        StepsCase{"TwoSourcesOfDifferentFramesAtOneRate",
                  {{Source::Main, 0.0, 1.0}, {Source::SmallAtOneRate, 0.5, 1.5}},
                  {"Mixed sizes", "bottom", 30}},
        StepsCase{"ASmallerFirstSource",
                  {{Source::SmallAtOneRate, 0.0, 1.0}, {Source::Main, 0.5, 1.5}},
                  {"Small first", "top", 20}},
        StepsCase{"TwoSourcesOfDifferentRates",
                  {{Source::Main, 0.0, 1.0}, {Source::OtherRate, 0.5, 1.5}},
                  {"Mixed rates", "top", 30}},
        StepsCase{"ASourceWithoutSound",
                  {{Source::Main, 0.0, 1.0}, {Source::Silent, 0.5, 1.5}},
                  {"Half silent", "bottom", 30}}),
    [](const ::testing::TestParamInfo<StepsCase>& info) { return std::string(info.param.name); });

// Where the frames come out the same, every frame is encoded once: the export's
// frames are those of one ffmpeg command cutting, joining and captioning.
TEST_F(ExportOfSources, RangesOfOnePictureAreEncodedOnce) {
  const CaptionBurnOptions caption{"Encoded once", "bottom", 30};
  const std::string drawn = caption_filter(caption.text, caption.position, caption.font_size, {320, 240}).value();
  struct Case {
    const char* name;
    std::vector<SourcedRange> ranges;
  };
  const Case cases[] = {
      {"one range", {{Source::Main, 0.5, 2.0}}},
      {"two ranges of one source", {{Source::Main, 2.0, 3.0}, {Source::Main, 0.0, 1.0}}},
      {"two sources of one picture", {{Source::Main, 0.0, 1.0}, {Source::SamePicture, 0.5, 1.5}}},
  };
  for (const auto& c : cases) {
    const std::vector<EditSegmentInput> ranges = inputs_of(c.ranges);
    const fs::path output = out_dir_ / "once.mp4", reference = dir_ / "reference.mp4";
    ASSERT_TRUE(export_edit_with_caption(ranges, output, caption)) << c.name;
    std::vector<std::string> one{"-y"};
    if (ranges.size() == 1) {
      append_arguments(one, {"-ss", "0.500", "-i", source_.string(), "-t", "1.500", "-vf", drawn});
    } else {
      std::string graph;
      for (std::size_t i = 0; i < ranges.size(); ++i) {
        append_arguments(
            one, {"-ss", format_seconds(ranges[i].start_seconds), "-t",
                  format_seconds(ranges[i].end_seconds - ranges[i].start_seconds), "-i", ranges[i].file_path.string()});
        graph += fmt::format("[{0}:v][{0}:a]", i);
      }
      append_arguments(one, {"-filter_complex", graph + "concat=n=2:v=1:a=1[v][a];[v]" + drawn + "[out]", "-map",
                             "[out]", "-map", "[a]"});
    }
    append_arguments(one, encoder_arguments());
    one.push_back(reference.string());
    testing::ffmpeg_output(one);
    EXPECT_EQ(frame_hashes(output), frame_hashes(reference)) << c.name;
    fs::remove(output);
  }
}

// kill -9 during an export: ffmpeg ends with the program, and the next start
// removes everything the export was making (clips, the join, the output), at
// whichever run it was killed.
TEST_F(ExportOfSources, AKilledExportLeavesNothingInTheMediaFolder) {
  const fs::path media = storage::vault_media_dir().value();
  struct Case {
    const char* name;
    std::vector<SourcedRange> ranges;
    const char* stop_at;
  };
  const Case cases[] = {
      {"one encode", {{Source::Main, 0.0, 1.0}, {Source::Main, 1.5, 2.5}}, "+faststart"},
      {"a clip cut", {{Source::Main, 0.0, 1.0}, {Source::OtherRate, 0.5, 1.5}}, "+faststart"},
      {"the caption burned in", {{Source::Main, 0.0, 1.0}, {Source::OtherRate, 0.5, 1.5}}, "drawtext"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> work{"export", (media / "export-id.mp4").string(), "Killed"};
    for (const auto& range : inputs_of(c.ranges)) {
      work.insert(work.end(),
                  {range.file_path.string(), format_seconds(range.start_seconds), format_seconds(range.end_seconds)});
    }
    EXPECT_TRUE(testing::killed_during_ffmpeg(work, c.stop_at)) << c.name;
    // What the next start does.
    ASSERT_TRUE(storage::remove_unfinished_writes(storage::app_data_dir().value()));
    for (const auto& entry : fs::directory_iterator(media)) ADD_FAILURE() << c.name << ": left " << entry.path();
  }
}

// Sources of other frame sizes, pixel formats, frame rates or sound are
// joined and captioned by one encode (what that gives is compared with the
// separate steps above); the first frame of each source is read only where the
// fit of its picture needs it. A source without a picture takes the steps.
TEST_F(ExportOfSources, SourcesOfOtherPicturesRatesOrSoundAreEncodedOnce) {
  const fs::path bin = dir_ / "bin", log = dir_ / "runs.txt";
  fs::create_directories(bin);
  testing::write_file(bin / "ffmpeg",
                      "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec /usr/bin/ffmpeg \"$@\"\n");
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  const fs::path grey = dir_ / "grey444.mp4", finer = dir_ / "finer.mp4", sound = dir_ / "sound.mp4";
  testing::ffmpeg_output({"-y", "-f", "lavfi", "-i", "color=c=gray:s=320x240:r=25:d=2", "-f", "lavfi", "-i",
                          "sine=sample_rate=44100:d=2", "-c:v", "libx264", "-pix_fmt", "yuv444p", "-c:a", "aac",
                          grey.string()});
  testing::make_clip(finer, {.seconds = 2, .sample_rate = 48000});
  testing::make_clip(sound, {.seconds = 2, .video = false});
  struct Case {
    const char* name;
    std::vector<EditSegmentInput> ranges;
    int encodes;
    int first_frame_reads;  // one per source where the caption or the fit needs its frame
  };
  const Case cases[] = {
      {"another frame size", inputs_of({{Source::Main, 0.0, 1.0}, {Source::SmallAtOneRate, 0.5, 1.5}}), 1, 2},
      {"another pixel format", {{source_, 0.0, 1.0}, {grey, 0.5, 1.5}}, 1, 2},
      {"another rate", inputs_of({{Source::Main, 0.0, 1.0}, {Source::OtherRate, 0.5, 1.5}}), 1, 1},
      {"another frame size and rate", inputs_of({{Source::Main, 0.0, 1.0}, {Source::Small, 0.5, 1.5}}), 1, 2},
      {"no sound", inputs_of({{Source::Main, 0.0, 1.0}, {Source::Silent, 0.5, 1.5}}), 1, 1},
      {"another sample rate", {{source_, 0.0, 1.0}, {finer, 0.5, 1.5}}, 1, 1},
      {"no picture", {{source_, 0.0, 1.0}, {sound, 0.5, 1.5}}, 3, 2},
  };
  testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  for (const auto& c : cases) {
    fs::remove(log);
    ASSERT_TRUE(export_edit_with_caption(c.ranges, out_dir_ / "o.mp4", CaptionBurnOptions{"Once", "bottom", 30}))
        << c.name;
    const std::string runs = testing::read_file(log);
    int encodes = 0;
    for (std::size_t at = runs.find("libx264"); at != std::string::npos; at = runs.find("libx264", at + 1)) ++encodes;
    EXPECT_EQ(encodes, c.encodes) << c.name << ":\n" << runs;
    int reads = 0;
    for (std::size_t at = runs.find("-frames:v 1 -f framecrc"); at != std::string::npos;
         at = runs.find("-frames:v 1 -f framecrc", at + 1))
      ++reads;
    EXPECT_EQ(reads, c.first_frame_reads) << c.name << ":\n" << runs;
  }
}

// What ffprobe reports of one stream (counting its frames), "key=value" a line.
std::map<std::string, std::string> stream_entries(const fs::path& path, const std::string& stream,
                                                  const std::string& entries) {
  auto run = run_process("ffprobe", {"-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                                     "stream=" + entries, "-of", "default=nw=1", path.string()});
  EXPECT_TRUE(run && run->succeeded()) << path;
  std::map<std::string, std::string> values;
  std::istringstream lines(run ? run->standard_output : "");
  for (std::string line; std::getline(lines, line);) {
    if (auto at = line.find('='); at != std::string::npos) values[line.substr(0, at)] = line.substr(at + 1);
  }
  return values;
}

struct Span {
  double from, to;
};

// Where the picture is black and where the sound is silent, as ffmpeg's
// detectors find them (a span running to the end ends at the file's end).
std::pair<std::vector<Span>, std::vector<Span>> black_and_silent(const fs::path& path) {
  auto run = run_process(
      "ffmpeg", {"-hide_banner", "-nostdin", "-i", path.string(), "-vf", "blackdetect=d=0.1:pix_th=0.1:pic_th=0.9",
                 "-af", "silencedetect=n=-50dB:d=0.1", "-f", "null", "-"});
  EXPECT_TRUE(run && run->succeeded());
  std::vector<Span> black, silent;
  const std::string report = run ? run->standard_error : "";
  auto number_after = [&](std::size_t at, std::string_view key) { return std::stod(report.substr(at + key.size())); };
  for (auto at = report.find("black_start:"); at != std::string::npos; at = report.find("black_start:", at + 1))
    black.push_back({number_after(at, "black_start:"), number_after(report.find("black_end:", at), "black_end:")});
  for (auto at = report.find("silence_start: "); at != std::string::npos; at = report.find("silence_start: ", at + 1)) {
    const auto end = report.find("silence_end: ", at);
    silent.push_back({number_after(at, "silence_start: "),
                      end == std::string::npos ? probe_duration(path).value() : number_after(end, "silence_end: ")});
  }
  return {black, silent};
}

// The pitch of the sound from `at` for 0.3 s, in Hz, from its zero crossings.
double pitch_at(const fs::path& path, double at) {
  const std::string pcm = testing::ffmpeg_output(
      {"-ss", format_seconds(at), "-i", path.string(), "-t", "0.300", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"});
  std::vector<std::int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  return samples.empty() ? 0 : crossings / 2.0 / (double(samples.size()) / 48000);
}

// A join of sources of other frame rates, sample rates and channels, or with
// and without sound, is one video at the first source's frame rate: as many
// frames as its length takes at that rate, declared at it; its sound is the
// first sound's kind, each part's at its own pitch, silent where a source has
// none, and in time with the picture. The sources mark a part by a black
// picture over a silence.
TEST_F(ExportEdit, AJoinKeepsTheFirstSourcesFrameRateAndSound) {
  auto make = [&](const std::string& name, const std::string& picture, const std::string& sound) {
    std::vector<std::string> args{"-y", "-f", "lavfi", "-i", picture};
    if (!sound.empty()) append_arguments(args, {"-f", "lavfi", "-i", sound, "-c:a", "aac"});
    append_arguments(args, {"-c:v", "libx264", "-pix_fmt", "yuv420p", (dir_ / name).string()});
    testing::ffmpeg_output(args);
    return dir_ / name;
  };
  // Grey with a tone; or black for its first 0.4 s, over as much silence.
  const std::string marked = "color=c=gray:s=160x120:r=25:d=2,drawbox=c=black:t=fill:enable='lt(t,0.4)'";
  const std::string stereo_tone = "sine=frequency=440:sample_rate=48000:d=2,aformat=channel_layouts=stereo";
  const fs::path at30 = make("a.mp4", "color=c=gray:s=160x120:r=30:d=2", stereo_tone);
  const fs::path at_ntsc = make("n.mp4", "color=c=gray:s=160x120:r=30000/1001:d=2", stereo_tone);
  const fs::path at25 = make("b.mp4", marked, "aevalsrc='if(gte(t,0.4),sin(2*PI*660*t),0)':s=44100:d=2");
  const fs::path silent25 = make("c.mp4", marked, "");
  struct Case {
    const char* name;
    std::vector<EditSegmentInput> ranges;
    std::string rate;
    int frames;
    double seconds;
    std::string sample_rate, channels;
    std::vector<Span> black, silent;
    std::vector<std::pair<double, double>> pitches;  // at, Hz
  };
  const Case cases[] = {
      {"30 fps and stereo first",
       {{at30, 0, 1}, {at25, 0, 1.4}},
       "30/1",
       72,
       2.4,
       "48000",
       "2",
       {{1.0, 1.4}},
       {{1.0, 1.4}},
       {{0.4, 440}, {1.8, 660}}},
      {"25 fps and mono first",
       {{at25, 0, 1.4}, {at30, 0, 1}},
       "25/1",
       60,
       2.4,
       "44100",
       "1",
       {{0, 0.4}},
       {{0, 0.4}},
       {{0.8, 660}, {1.8, 440}}},
      {"29.97 fps first",
       {{at_ntsc, 0, 1}, {at25, 0, 1.4}},
       "30000/1001",
       72,
       2.4,
       "48000",
       "2",
       {{1.0, 1.4}},
       {{1.0, 1.4}},
       {{0.4, 440}, {1.8, 660}}},
      {"a silent source after",
       {{at30, 0, 1}, {silent25, 0, 1.4}},
       "30/1",
       72,
       2.4,
       "48000",
       "2",
       {{1.0, 1.4}},
       {{1.0, 2.4}},
       {{0.4, 440}}},
      {"a silent source first",
       {{silent25, 0, 1.4}, {at30, 0, 1}},
       "25/1",
       60,
       2.4,
       "48000",
       "2",
       {{0, 0.4}},
       {{0, 1.4}},
       {{1.8, 440}}},
      {"a silent range past its source's end",
       {{silent25, 1, 3}, {at30, 0, 1}},
       "25/1",
       50,
       2.0,
       "48000",
       "2",
       {},
       {{0, 1.0}},
       {{1.4, 440}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = out_dir_ / "joined.mp4";
    auto done = export_edit_with_caption(c.ranges, output, CaptionBurnOptions{"Rates", "bottom", 20});
    ASSERT_TRUE(done) << done.error().display();
    auto picture = stream_entries(output, "v:0", "r_frame_rate,avg_frame_rate,nb_read_frames");
    EXPECT_EQ(picture["r_frame_rate"], c.rate);
    EXPECT_EQ(picture["avg_frame_rate"], c.rate);
    EXPECT_EQ(picture["nb_read_frames"], std::to_string(c.frames));
    EXPECT_NEAR(probe_duration(output).value(), c.seconds, 0.05);
    auto sound = stream_entries(output, "a:0", "sample_rate,channels");
    EXPECT_EQ(sound["sample_rate"], c.sample_rate);
    EXPECT_EQ(sound["channels"], c.channels);
    const auto [black, silent] = black_and_silent(output);
    for (const auto& [found, expected, what] :
         {std::tuple{black, c.black, "black"}, std::tuple{silent, c.silent, "silent"}}) {
      ASSERT_EQ(found.size(), expected.size()) << what;
      for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(found[i].from, expected[i].from, 0.025) << what << " from";
        EXPECT_NEAR(found[i].to, expected[i].to, 0.025) << what << " to";
      }
    }
    for (const auto& [at, hz] : c.pitches) EXPECT_NEAR(pitch_at(output, at), hz, hz * 0.03) << "at " << at;
    fs::remove(output);
  }
}

// When the caption cannot be drawn the export says so, as it does when the
// burn-in is a step of its own, and leaves nothing behind.
TEST_F(ExportEdit, ACaptionThatCannotBeDrawnFailsTheBurnIn) {
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  testing::write_file(bin / "ffmpeg",
                      "#!/bin/sh\ncase \"$*\" in *drawtext=*) exit 1 ;; esac\nexec /usr/bin/ffmpeg \"$@\"\n");
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  testing::ScopedEnv path("PATH", bin.string());
  for (const auto& ranges : {std::vector<EditSegmentInput>{{source_, 0, 1}},
                             std::vector<EditSegmentInput>{{source_, 0, 1}, {source_, 2, 2.5}}}) {
    EXPECT_EQ(error_text(export_edit_with_caption(ranges, out_dir_ / "o.mp4", CaptionBurnOptions{"Hi", "top", 40})),
              "Caption burn-in failed \u2014 check ffmpeg font support");
    EXPECT_TRUE(fs::is_empty(out_dir_));
  }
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
      {"not a video, captioned",
       {{source_, 0, 1}, {dir_ / "junk.mp4", 0, 1}},
       output,
       CaptionBurnOptions{"Hi", "top", 40},
       "ffmpeg range trim failed"},
      {"blank caption", {{source_, 0, 1}}, output, CaptionBurnOptions{" \n ", "top", 40}, "Caption text is empty"},
      {"caption of control characters",
       {{source_, 0, 1}},
       output,
       CaptionBurnOptions{std::string("\0\0\t\x1b\0", 5), "top", 40},
       "Caption text is empty"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(export_edit_with_caption(c.ranges, c.output, c.caption)), c.error) << c.name;
  // Nothing was left behind.
  EXPECT_TRUE(!fs::exists(out_dir_) || fs::is_empty(out_dir_));
}

// A caption of which nothing would be seen fails before any clip is encoded.
TEST_F(ExportEdit, AnInvisibleCaptionFailsBeforeAnyEncode) {
  const fs::path bin = dir_ / "bin", log = dir_ / "runs.txt";
  fs::create_directories(bin);
  testing::write_file(bin / "ffmpeg",
                      "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec /usr/bin/ffmpeg \"$@\"\n");
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  for (const auto& ranges : {std::vector<EditSegmentInput>{{source_, 0, 1}},
                             std::vector<EditSegmentInput>{{source_, 0, 1}, {source_, 2, 2.5}}}) {
    EXPECT_EQ(error_text(export_edit_with_caption(ranges, out_dir_ / "o.mp4",
                                                  CaptionBurnOptions{"\U0001F525\u200D\U0001F525", "top", 40})),
              "Caption text is empty");
  }
  const std::string runs = fs::exists(log) ? testing::read_file(log) : std::string();
  EXPECT_EQ(runs.find("libx264"), std::string::npos) << runs;
  EXPECT_TRUE(!fs::exists(out_dir_) || fs::is_empty(out_dir_));
}

// A caption that cannot be drawn at a readable size even on several lines
// fails the export before anything is cut.
TEST_F(ExportEdit, ACaptionTooLongToReadFailsBeforeAnythingIsCut) {
  const fs::path small = dir_ / "small.mp4";
  testing::make_clip(small, {.seconds = 1, .size = "96x54"});
  const std::string caption(200, 'a');
  for (const auto& ranges : {std::vector<EditSegmentInput>{{small, 0, 0.5}},
                             std::vector<EditSegmentInput>{{source_, 0, 0.5}, {small, 0, 0.5}}}) {
    EXPECT_EQ(error_text(export_edit_with_caption(ranges, out_dir_ / "o.mp4", CaptionBurnOptions{caption, "top", 40})),
              "Caption does not fit this video at a readable size \u2014 shorten it");
    EXPECT_TRUE(!fs::exists(out_dir_) || fs::is_empty(out_dir_));
  }
  // The same caption wraps readably on the larger frame alone.
  EXPECT_TRUE(
      export_edit_with_caption({{source_, 0, 0.5}}, out_dir_ / "o.mp4", CaptionBurnOptions{caption, "top", 40}));
}

// The font has no emoji, no Arabic and no line separators: what it cannot draw
// is left out (the separators become spaces), never drawn as a box. The
// exported frames are those of the caption without them.
TEST_F(ExportEdit, CharactersTheFontLacksAreLeftOutOfTheExportedFrames) {
  struct Case {
    std::string caption, without;
  };
  const Case cases[] = {
      {"dances. \U0001F525\U0001F525 #NeonNights", "dances.  #NeonNights"},
      {"\U0001F44B\U0001F3FD Hi \u0645\u0631\u062D\u0628\u0627 there \U0001F1EB\U0001F1F7", "Hi  there"},
      {"line\u2028separated\u2029text", "line separated text"},
  };
  const fs::path plain = out_dir_ / "plain.mp4";
  ASSERT_TRUE(export_edit_with_caption({{source_, 0, 0.5}}, plain, std::nullopt));
  for (const auto& c : cases) {
    const fs::path with = out_dir_ / "with.mp4", without = out_dir_ / "without.mp4";
    auto drawn = export_edit_with_caption({{source_, 0, 0.5}}, with, CaptionBurnOptions{c.caption, "center", 40});
    ASSERT_TRUE(drawn) << drawn.error().display();
    ASSERT_TRUE(export_edit_with_caption({{source_, 0, 0.5}}, without, CaptionBurnOptions{c.without, "center", 40}));
    EXPECT_FALSE(frame_at(with, 0.2) == frame_at(plain, 0.2)) << c.caption << ": no caption drawn";
    EXPECT_TRUE(frame_at(with, 0.2) == frame_at(without, 0.2)) << c.caption;
  }
}

// A caption of which nothing would be seen is an empty caption.
TEST_F(ExportEdit, ACaptionWithNothingVisibleIsEmpty) {
  const std::string captions[] = {"\u200B\u200C\u200D\u2060", "\U0001F525\U0001F525", "\u2028 \u2029",
                                  "\u0645\u0631\u062D\u0628\u0627", "\u200B\U0001F44D\uFE0F\u00A0"};
  for (const auto& caption : captions) {
    EXPECT_EQ(error_text(export_edit_with_caption({{source_, 0, 0.5}}, out_dir_ / "o.mp4",
                                                  CaptionBurnOptions{caption, "bottom", 40})),
              "Caption text is empty")
        << caption;
    EXPECT_FALSE(fs::exists(out_dir_ / "o.mp4")) << caption;
  }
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

// A caption that fits is drawn at its clamped size; smaller when it does not
// (see drawtext_test).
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
    EXPECT_EQ(caption_filter("a:b", c.position, c.size, {1280, 720}).value(),
              "drawtext=fontfile=/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf:text='a\\:b':fontsize=" +
                  c.size_text + ":fontcolor=white:borderw=4:bordercolor=black@0.8:x=(w-text_w)/2:y=" + c.y)
        << c.position;
  }
}

}  // namespace
}  // namespace pixorra::ffmpeg
