#include "ffmpeg/edit_export.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <system_error>

#include "error/conversions.h"
#include "ffmpeg/drawn_text.h"
#include "ffmpeg/drawtext.h"
#include "ffmpeg/input_report.h"
#include "ffmpeg/runner.h"
#include "ffmpeg/text_fit.h"
#include "ffmpeg/video_frame.h"
#include "ffmpeg/work_file.h"
#include "storage/data_dir.h"
#include "storage/paths.h"
#include "util/random.h"
#include "util/text.h"

namespace pixorra::ffmpeg {
namespace fs = std::filesystem;
namespace {

struct CaptionPlace {
  std::string_view y;        // of one line
  std::string_view block_y;  // of the top of a block of lines "{}" high
  double height_share;       // of the frame, from the caption's edge to the frame's far edge
};

CaptionPlace caption_place(std::string_view position) {
  if (position == "top") return {"h*0.10", "h*0.10", 0.90};
  if (position == "center") return {"(h-text_h)/2", "(h-{})/2", 1.0};
  return {"h*0.88-text_h", "h*0.88-{}", 0.88};
}

constexpr std::uint32_t kCaptionBorder = 4;

// One line of a caption, white with a dark border, centred across the frame.
std::string caption_line(std::string_view text, std::uint32_t size, std::string_view y) {
  return fmt::format(
      "drawtext=fontfile={}:text='{}':fontsize={}:fontcolor=white:borderw={}:bordercolor=black@0.8:x=(w-text_w)/2:y={}",
      drawtext_font_for_filter(), escape_drawtext_for_filter(text), size, kCaptionBorder, y);
}

// The first frame of each range's source (none where it has no picture or
// cannot be read), each source decoded once.
std::vector<std::optional<FrameSize>> first_frames(const std::vector<EditSegmentInput>& ranges) {
  std::vector<std::optional<FrameSize>> frames;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto before = ranges.begin() + static_cast<std::ptrdiff_t>(i);
    const auto earlier = std::ranges::find(ranges.begin(), before, ranges[i].file_path, &EditSegmentInput::file_path);
    if (earlier != before) {
      frames.push_back(frames[static_cast<std::size_t>(earlier - ranges.begin())]);
      continue;
    }
    auto frame = first_video_frame(ranges[i].file_path);
    frames.push_back(frame ? *frame : std::nullopt);
  }
  return frames;
}

// The frame a caption is laid out for: the smallest width and height among
// the sources' first frames, since each part of a join is drawn on frames of
// its own source. None when no source has a picture.
std::optional<FrameSize> caption_frame(const std::vector<std::optional<FrameSize>>& frames) {
  std::optional<FrameSize> smallest;
  for (const auto& frame : frames) {
    if (!frame) continue;
    smallest = smallest ? FrameSize{std::min(smallest->width, frame->width), std::min(smallest->height, frame->height)}
                        : *frame;
  }
  return smallest;
}

// Cuts `range` into `clip`, re-encoded, drawing `caption_filter` on it when
// given. Answers whether ffmpeg made the clip.
Result<bool> cut_range(const fs::path& ffmpeg, const EditSegmentInput& range, const WorkFile& clip,
                       const std::optional<std::string>& caption_filter) {
  auto source_args = TRY(input_arguments(range.file_path));
  std::vector<std::string> args{"-y", "-ss", format_seconds(range.start_seconds)};
  append_arguments(args, source_args);
  append_arguments(args, {"-t", format_seconds(range.end_seconds - range.start_seconds)});
  if (caption_filter) append_arguments(args, {"-vf", *caption_filter});
  append_arguments(args, encoder_arguments());
  append_arguments(args, TRY(clip.output_arguments("mp4")));
  auto run = TRY(run_ffmpeg(ffmpeg, args));
  return run.succeeded() && clip.written();
}

// The inputs as ffmpeg opens them, from one run that reads their headers and
// stops: it has no output, so its exit status says nothing.
Result<std::vector<std::optional<InputStreams>>> open_inputs(const fs::path& ffmpeg,
                                                             const std::vector<EditSegmentInput>& ranges) {
  std::vector<std::string> args{"-hide_banner"};
  for (const auto& range : ranges) append_arguments(args, TRY(input_arguments(range.file_path)));
  auto run = TRY(run_ffmpeg(ffmpeg, args));
  return read_input_streams(util::utf8_lossy(run.standard_error), ranges.size());
}

// How the ranges are joined in one encode. The picture is that of the
// separate steps: their join re-encodes every frame at the first clip's
// format and frame size (ffmpeg scales the others' pictures to it, with its
// default scaler) and the first clip's frame rate. The concat filter brings
// every sound to the sample rate and channels of the first one; a source
// without sound is silent, in that kind, for as long as its range plays.
struct OneEncodeJoin {
  // Per range, each none where it is not needed: the filter that puts its
  // picture on the first one's frame; the silence that stands for its sound.
  struct Part {
    std::optional<std::string> picture, silence;
  };
  bool sound = false;
  std::optional<std::string> frame_rate;  // where a range's rate differs from the first one's
  std::vector<Part> parts;
};

bool same_picture(const InputStreams& a, const InputStreams& b) {
  return a.pixels == b.pixels && a.frame == b.frame;
}

// The kind of the first sound, where a source without sound needs silence
// of it; none where every source has sound, or none has.
std::optional<SoundFormat> silence_format(const std::vector<std::optional<InputStreams>>& inputs) {
  const auto first = std::ranges::find_if(inputs, [](const auto& input) { return input->has_sound(); });
  const bool all = std::ranges::all_of(inputs, [](const auto& input) { return input->has_sound(); });
  if (first == inputs.end() || all) return std::nullopt;
  return (*first)->sound_format();
}

// Whether one encode can join the sources: each has a picture, and the first
// one's frame rate is known where the rates differ, the first sound's kind
// where a source has none.
bool joinable(const std::vector<std::optional<InputStreams>>& inputs) {
  if (inputs.empty() || !std::ranges::all_of(inputs, [](const auto& input) { return input.has_value(); })) return false;
  const bool one_rate =
      std::ranges::all_of(inputs, [&](const auto& input) { return input->rates == inputs[0]->rates; });
  const bool one_kind =
      std::ranges::all_of(inputs, [&](const auto& input) { return input->has_sound() == inputs[0]->has_sound(); });
  return (one_rate || inputs[0]->frame_rate()) && (one_kind || silence_format(inputs));
}

// Whether any source's picture differs from the first one's.
bool needs_fitting(const std::vector<std::optional<InputStreams>>& inputs) {
  return std::ranges::any_of(inputs, [&](const auto& input) { return input && !same_picture(*input, *inputs[0]); });
}

// How long `range` of a source of `seconds` plays: no further than its end.
double playing_seconds(const EditSegmentInput& range, std::optional<double> seconds) {
  const double end = seconds ? std::min(range.end_seconds, *seconds) : range.end_seconds;
  return std::max(0.0, end - range.start_seconds);
}

// None when the sources cannot be joined in one encode (see joinable), or a
// picture cannot be fitted to the first one's `first_frame` (an aspect ratio
// not reported).
std::optional<OneEncodeJoin> plan_one_encode(const std::vector<EditSegmentInput>& ranges,
                                             const std::vector<std::optional<InputStreams>>& inputs,
                                             const std::optional<FrameSize>& first_frame) {
  if (!joinable(inputs)) return std::nullopt;
  const InputStreams& model = *inputs[0];
  OneEncodeJoin join;
  join.sound = std::ranges::any_of(inputs, [](const auto& input) { return input->has_sound(); });
  if (!std::ranges::all_of(inputs, [&](const auto& input) { return input->rates == model.rates; }))
    join.frame_rate = model.frame_rate();
  const auto silence = silence_format(inputs);
  const auto ratio = model.sample_aspect_ratio();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const InputStreams& input = *inputs[i];
    OneEncodeJoin::Part part;
    if (!same_picture(input, model)) {
      if (!ratio || !first_frame) return std::nullopt;
      part.picture = fmt::format("scale={}:{}:flags=bicubic,setsar={},format={}", first_frame->width,
                                 first_frame->height, *ratio, model.pixel_format());
    }
    if (silence && !input.has_sound()) {
      part.silence = fmt::format("anullsrc=r={}:cl={}:d={}", silence->sample_rate, silence->layout,
                                 format_seconds(playing_seconds(ranges[i], input.seconds)));
    }
    join.parts.push_back(std::move(part));
  }
  return join;
}

// Cuts and joins the ranges in one encode into `output` (the concat filter),
// drawing `caption_filter` on each range's own picture, as the separate steps
// draw it, before it is fitted to the first one's frame. Answers whether
// ffmpeg made the output; the concat filter itself refuses pictures that
// differ after all (a rotated source).
Result<bool> join_ranges(const fs::path& ffmpeg, const std::vector<EditSegmentInput>& ranges, const OneEncodeJoin& join,
                         const WorkFile& output, const std::optional<std::string>& caption_filter) {
  std::vector<std::string> args{"-y"};
  std::string parts, concat;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto& range = ranges[i];
    const auto& part = join.parts[i];
    append_arguments(args, {"-ss", format_seconds(range.start_seconds), "-t",
                            format_seconds(range.end_seconds - range.start_seconds)});
    append_arguments(args, TRY(input_arguments(range.file_path)));
    std::vector<std::string> filters;
    if (caption_filter) filters.push_back(*caption_filter);
    if (part.picture) filters.push_back(*part.picture);
    std::string picture = fmt::format("[{}:v:0]", i);
    if (!filters.empty()) {
      parts += fmt::format("{}{}[v{}];", picture, fmt::join(filters, ","), i);
      picture = fmt::format("[v{}]", i);
    }
    concat += picture;
    if (!join.sound) continue;
    if (part.silence) parts += fmt::format("{}[a{}];", *part.silence, i);
    concat += part.silence ? fmt::format("[a{}]", i) : fmt::format("[{}:a:0]", i);
  }
  std::string graph = fmt::format("{}{}concat=n={}:v=1:a={}{}{}", parts, concat, ranges.size(), join.sound ? 1 : 0,
                                  join.frame_rate ? "[joined]" : "[v]", join.sound ? "[a]" : "");
  // Frames of other rates are repeated or dropped to the first one's, so
  // that the frames counted are those the declared rate plays.
  if (join.frame_rate) graph += ";[joined]fps=" + *join.frame_rate + "[v]";
  append_arguments(args, {"-filter_complex", graph, "-map", "[v]"});
  if (join.sound) append_arguments(args, {"-map", "[a]"});
  append_arguments(args, encoder_arguments());
  append_arguments(args, TRY(output.output_arguments("mp4")));
  auto run = TRY(run_ffmpeg(ffmpeg, args));
  return run.succeeded() && output.written();
}

}  // namespace

Result<std::string> caption_filter(std::string_view text, std::string_view position, std::uint32_t font_size,
                                   FrameSize frame) {
  const CaptionPlace place = caption_place(position);
  const auto layout = TRY(fit_caption(text, std::clamp<std::uint32_t>(font_size, 16, 120), frame,
                                      TextRoom{.height_share = place.height_share, .border = kCaptionBorder}));
  if (layout.lines.size() == 1) return caption_line(text, layout.size, place.y);
  // One filter a line, each centred on its own, the block placed as one line would be.
  const std::string block = fmt::format(fmt::runtime(place.block_y), layout.height);
  std::vector<std::string> lines;
  for (const auto& line : layout.lines)
    lines.push_back(caption_line(line.text, layout.size, fmt::format("{}+{}", block, line.top)));
  return fmt::format("{}", fmt::join(lines, ","));
}

namespace {

// The folder of an export: private in the data folder, the user's own elsewhere.
Result<void> make_folder(const fs::path& dir) {
  auto data_dir = storage::app_data_dir();
  if (data_dir && storage::lies_inside(dir, *data_dir)) {
    TRY(storage::ensure_private_dir(dir));
  } else {
    TRY(storage::ensure_dir(dir));
  }
  return {};
}

// What keeps `range` from being cut, as the steps tell it.
std::optional<std::string> range_fault(const EditSegmentInput& range) {
  if (!file_exists(range.file_path)) return "Clip not found: " + util::path_to_text(range.file_path);
  if (!(range.end_seconds - range.start_seconds > 0.05)) return "Clip must be at least 0.05 seconds";
  return std::nullopt;
}

// The export; with `one_pass`, every frame is encoded once where that gives
// the same result: one range is cut with the caption drawn, several are joined
// in one encode. Answers nothing when that cannot be done or fails: the steps
// then run, and tell which job failed and with which error. Every file it
// writes is a WorkFile: what a killed export leaves goes at the next start.
Result<std::optional<fs::path>> export_edit(const std::vector<EditSegmentInput>& ranges, const fs::path& output,
                                            const std::optional<CaptionBurnOptions>& caption, bool one_pass) {
  if (output.relative_path().empty()) return fail(AppError::other("Invalid output path"));
  const fs::path dir = output.parent_path();
  if (ranges.empty()) return fail(AppError::other("Add at least one clip to export"));
  for (const auto& range : ranges) {
    if (same_file(range.file_path, output))
      return fail(AppError::other("The output must not be one of the source clips: " + util::path_to_text(output)));
  }
  if (!dir.empty()) TRY(make_folder(dir));

  // The caption is laid out for the sources' frames before anything is cut,
  // so a caption that cannot be drawn readably fails first. One of which
  // nothing would be seen is an empty caption.
  const std::string text = caption ? visible_text(caption->text) : std::string{};
  if (caption && text.empty()) {
    // Told after what the steps would find in the clips first, but before any is encoded.
    for (const auto& range : ranges) {
      if (auto fault = range_fault(range)) return fail(AppError::other(*fault));
    }
    return fail(AppError::other("Caption text is empty"));
  }
  auto laid_out = [&](const auto& frames_of) -> Result<std::optional<std::string>> {
    if (text.empty() || !file_exists(ranges[0].file_path)) return std::nullopt;
    auto frame = caption_frame(frames_of());
    if (!frame) return std::nullopt;
    return TRY(caption_filter(text, caption->position, caption->font_size, *frame));
  };
  if (one_pass && ranges.size() > 1) {
    // Checked as the steps check them, so that any failure is theirs to tell.
    const bool valid =
        std::ranges::none_of(ranges, [](const EditSegmentInput& range) { return range_fault(range).has_value(); });
    if (!valid) return std::nullopt;
    auto ffmpeg = TRY(find_ffmpeg());
    auto inputs = TRY(open_inputs(ffmpeg, ranges));
    // Before any frame is decoded: sources one encode cannot join take the steps.
    if (!joinable(inputs)) return std::nullopt;
    // Sources of one picture share the first one's frame; others are fitted to it.
    const bool fitted = needs_fitting(inputs);
    std::vector<std::optional<FrameSize>> frames;
    if (fitted) frames = first_frames(caption ? ranges : std::vector<EditSegmentInput>{ranges[0]});
    auto join = plan_one_encode(ranges, inputs, fitted ? frames[0] : std::nullopt);
    if (!join) return std::nullopt;
    auto filter = TRY(laid_out([&] { return fitted ? frames : first_frames({ranges[0]}); }));
    if (caption && !filter) return std::nullopt;
    auto joined = TRY(WorkFile::create(output));
    if (!TRY(join_ranges(ffmpeg, ranges, *join, joined, filter))) return std::nullopt;
    TRY(joined.commit());
    return output;
  }

  const auto filter = TRY(laid_out([&] { return first_frames(ranges); }));
  // One range with a caption: drawn as it is cut, straight into the output.
  // Otherwise the clips are joined into an intermediate that the caption is
  // burned into.
  std::optional<std::string> drawn;
  if (one_pass) drawn = filter;
  auto finished = TRY(WorkFile::create(output));
  std::optional<WorkFile> intermediate;
  if (caption && !drawn)
    intermediate.emplace(TRY(WorkFile::create(dir / ("stitch_" + TRY(util::new_uuid_v4()) + ".mp4"))));
  const WorkFile& joined = intermediate ? *intermediate : finished;

  const std::string clip_id = TRY(util::new_uuid_v4());
  std::vector<WorkFile> clips;
  fs::path ffmpeg;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto& range = ranges[i];
    if (auto fault = range_fault(range)) return fail(AppError::other(*fault));
    ffmpeg = TRY(find_ffmpeg());
    // One range is cut straight into the joined file.
    if (ranges.size() > 1) clips.push_back(TRY(WorkFile::create(dir / fmt::format("edit_{}_{}.mp4", clip_id, i))));
    if (TRY(cut_range(ffmpeg, range, ranges.size() > 1 ? clips.back() : joined, drawn))) continue;
    if (drawn) return std::nullopt;
    return fail(AppError::other("ffmpeg range trim failed"));
  }
  if (!clips.empty()) {
    std::vector<fs::path> parts;
    for (const auto& clip : clips) parts.push_back(clip.path());
    TRY(stitch_into(ffmpeg, parts, joined, "mp4"));
    clips.clear();
  }
  if (!caption || drawn) {
    TRY(finished.commit());
    return output;
  }

  const AppError burn_failed = AppError::other("Caption burn-in failed \u2014 check ffmpeg font support");
  if (!filter) return fail(burn_failed);  // no source had a picture to draw it on
  std::vector<std::string> args{"-y"};
  append_arguments(args, TRY(input_arguments(joined.path())));
  append_arguments(args, {"-vf", *filter, "-c:v", "libx264", "-preset", "fast", "-crf", "23", "-c:a", "copy",
                          "-movflags", "+faststart"});
  append_arguments(args, TRY(finished.output_arguments("mp4")));
  auto run = TRY(run_ffmpeg(ffmpeg, args));
  if (!run.succeeded() || !finished.written()) return fail(burn_failed);
  TRY(finished.commit());
  return output;
}

}  // namespace

Result<fs::path> export_edit_with_caption(const std::vector<EditSegmentInput>& ranges, const fs::path& output,
                                          const std::optional<CaptionBurnOptions>& caption) {
  if (auto done = TRY(export_edit(ranges, output, caption, true))) return *done;
  return TRY(export_edit(ranges, output, caption, false)).value();
}

}  // namespace pixorra::ffmpeg
