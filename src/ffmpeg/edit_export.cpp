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
#include "util/random.h"
#include "util/text.h"

namespace pixorra::ffmpeg {
namespace fs = std::filesystem;
namespace {

void remove_all_quietly(const std::vector<fs::path>& paths) {
  for (const auto& path : paths) {
    std::error_code ec;
    fs::remove(path, ec);
  }
}

// Removes the listed temporary files when the export leaves early.
class TemporaryFiles {
 public:
  ~TemporaryFiles() { remove_all_quietly(paths_); }
  void add(fs::path path) { paths_.push_back(std::move(path)); }
  const std::vector<fs::path>& paths() const { return paths_; }

 private:
  std::vector<fs::path> paths_;
};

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

// The frame a caption is laid out for: the smallest width and height among
// the sources' first frames, since each part of a join is drawn on frames of
// its own source. None when no source has a picture.
std::optional<FrameSize> caption_frame(const std::vector<EditSegmentInput>& ranges) {
  std::optional<FrameSize> smallest;
  std::vector<fs::path> probed;
  for (const auto& range : ranges) {
    if (std::ranges::find(probed, range.file_path) != probed.end()) continue;
    probed.push_back(range.file_path);
    auto frame = first_video_frame(range.file_path);
    if (!frame || !*frame) continue;
    smallest = smallest
                   ? FrameSize{std::min(smallest->width, (*frame)->width), std::min(smallest->height, (*frame)->height)}
                   : **frame;
  }
  return smallest;
}

// Cuts `range` into `clip`, re-encoded, drawing `caption_filter` on it when
// given. Answers whether ffmpeg made the clip.
Result<bool> cut_range(const fs::path& ffmpeg, const EditSegmentInput& range, const fs::path& clip,
                       const std::optional<std::string>& caption_filter) {
  auto source_args = TRY(input_arguments(range.file_path));
  auto clip_arg = TRY(path_argument(clip));
  std::vector<std::string> args{"-y", "-ss", format_seconds(range.start_seconds)};
  append_arguments(args, source_args);
  append_arguments(args, {"-t", format_seconds(range.end_seconds - range.start_seconds)});
  if (caption_filter) append_arguments(args, {"-vf", *caption_filter});
  append_arguments(args, encoder_arguments());
  args.push_back(clip_arg);
  auto run = TRY(run_ffmpeg(ffmpeg, args));
  return run.succeeded() && file_exists(clip);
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

// Whether the ranges can be joined in one encode with the frames the separate
// steps give: their join re-encodes every frame at the first clip's format,
// size and rate, and keeps the sound of the first clip's kind, so every source
// must show the same picture and all or none have sound.
bool join_is_one_encode(const std::vector<std::optional<InputStreams>>& inputs) {
  return !inputs.empty() && inputs[0] &&
         std::ranges::all_of(inputs, [&](const auto& input) { return input == inputs[0]; });
}

// Cuts and joins the ranges in one encode into `output` (the concat filter),
// drawing `caption_filter` on the joined picture when given. Answers whether
// ffmpeg made the output; the concat filter itself refuses pictures that
// differ after all (a rotated source).
Result<bool> join_ranges(const fs::path& ffmpeg, const std::vector<EditSegmentInput>& ranges, bool sound,
                         const fs::path& output, const std::optional<std::string>& caption_filter) {
  std::vector<std::string> args{"-y"};
  std::string graph;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto& range = ranges[i];
    append_arguments(args, {"-ss", format_seconds(range.start_seconds), "-t",
                            format_seconds(range.end_seconds - range.start_seconds)});
    append_arguments(args, TRY(input_arguments(range.file_path)));
    graph += sound ? fmt::format("[{0}:v:0][{0}:a:0]", i) : fmt::format("[{0}:v:0]", i);
  }
  graph += fmt::format("concat=n={}:v=1:a={}[v]{}", ranges.size(), sound ? 1 : 0, sound ? "[a]" : "");
  if (caption_filter) graph += ";[v]" + *caption_filter + "[drawn]";
  append_arguments(args, {"-filter_complex", graph, "-map", caption_filter ? "[drawn]" : "[v]"});
  if (sound) append_arguments(args, {"-map", "[a]"});
  append_arguments(args, encoder_arguments());
  args.push_back(TRY(path_argument(output)));
  auto run = TRY(run_ffmpeg(ffmpeg, args));
  return run.succeeded() && file_exists(output);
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

// The export; with `one_pass`, every frame is encoded once where that gives
// the same result: one range is cut with the caption drawn, several are joined
// in one encode. Answers nothing when that cannot be done or fails: the steps
// then run, and tell which job failed and with which error.
Result<std::optional<fs::path>> export_edit(const std::vector<EditSegmentInput>& ranges, const fs::path& output,
                                            const std::optional<CaptionBurnOptions>& caption, bool one_pass) {
  if (output.relative_path().empty()) return fail(AppError::other("Invalid output path"));
  const fs::path dir = output.parent_path();
  if (ranges.empty()) return fail(AppError::other("Add at least one clip to export"));
  for (const auto& range : ranges) {
    if (same_file(range.file_path, output))
      return fail(AppError::other("The output must not be one of the source clips: " + util::path_to_text(output)));
  }
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(io_error(ec));
  }

  // The caption is laid out for the sources' frames before anything is cut,
  // so a caption that cannot be drawn readably fails first. One of which
  // nothing would be seen is an empty caption.
  const std::string text = caption ? visible_text(caption->text) : std::string{};
  auto laid_out = [&](const std::vector<EditSegmentInput>& sources) -> Result<std::optional<std::string>> {
    if (text.empty() || !file_exists(ranges[0].file_path)) return std::nullopt;
    auto frame = caption_frame(sources);
    if (!frame) return std::nullopt;
    return TRY(caption_filter(text, caption->position, caption->font_size, *frame));
  };
  if (one_pass && ranges.size() > 1) {
    // Checked as the steps check them, so that any failure is theirs to tell.
    const bool valid = std::ranges::all_of(ranges, [](const EditSegmentInput& range) {
      return file_exists(range.file_path) && range.end_seconds - range.start_seconds > 0.05;
    });
    if (!valid) return std::nullopt;
    auto ffmpeg = TRY(find_ffmpeg());
    auto inputs = TRY(open_inputs(ffmpeg, ranges));
    if (!join_is_one_encode(inputs)) return std::nullopt;
    // Every source shows the same picture, so the first one's frame is theirs.
    auto filter = TRY(laid_out({ranges[0]}));
    if (caption && !filter) return std::nullopt;
    if (TRY(join_ranges(ffmpeg, ranges, inputs[0]->sound, output, filter))) return output;
    std::error_code ec;
    fs::remove(output, ec);
    return std::nullopt;
  }

  const auto filter = TRY(laid_out(ranges));
  // One range with a caption: drawn as it is cut, straight into the output.
  // Otherwise the clips are joined into an intermediate that the caption is
  // burned into.
  std::optional<std::string> drawn;
  if (one_pass) drawn = filter;
  TemporaryFiles temporary;
  fs::path joined = output;
  if (caption && !drawn) {
    joined = dir / ("stitch_" + TRY(util::new_uuid_v4()) + ".mp4");
    temporary.add(joined);
  }

  const std::string clip_id = TRY(util::new_uuid_v4());
  std::vector<fs::path> clips;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto& range = ranges[i];
    if (!file_exists(range.file_path))
      return fail(AppError::other("Clip not found: " + util::path_to_text(range.file_path)));
    if (!(range.end_seconds - range.start_seconds > 0.05))
      return fail(AppError::other("Clip must be at least 0.05 seconds"));
    auto ffmpeg = TRY(find_ffmpeg());
    fs::path clip = dir / fmt::format("edit_{}_{}.mp4", clip_id, i);
    clips.push_back(clip);
    temporary.add(clip);
    if (TRY(cut_range(ffmpeg, range, clip, drawn))) continue;
    if (drawn) return std::nullopt;
    return fail(AppError::other("ffmpeg range trim failed"));
  }

  if (clips.size() == 1) {
    std::error_code ec;
    fs::remove(joined, ec);
    fs::rename(clips.front(), joined, ec);
    if (ec) return fail(io_error(ec));
  } else {
    auto stitched = stitch_videos(clips, joined);
    remove_all_quietly(clips);
    if (!stitched) return fail(stitched.error());
  }
  if (!caption || drawn) return output;

  if (text.empty()) return fail(AppError::other("Caption text is empty"));
  if (!file_exists(joined)) return fail(AppError::other("Video not found: " + util::path_to_text(joined)));
  const AppError burn_failed = AppError::other("Caption burn-in failed \u2014 check ffmpeg font support");
  if (!filter) return fail(burn_failed);  // no source had a picture to draw it on
  std::vector<std::string> args{"-y"};
  append_arguments(args, TRY(input_arguments(joined)));
  append_arguments(args, {"-vf", *filter, "-c:v", "libx264", "-preset", "fast", "-crf", "23", "-c:a", "copy",
                          "-movflags", "+faststart", TRY(path_argument(output))});
  auto ffmpeg = TRY(find_ffmpeg());
  auto run = TRY(run_ffmpeg(ffmpeg, args));
  if (!run.succeeded() || !file_exists(output)) return fail(burn_failed);
  return output;
}

}  // namespace

Result<fs::path> export_edit_with_caption(const std::vector<EditSegmentInput>& ranges, const fs::path& output,
                                          const std::optional<CaptionBurnOptions>& caption) {
  if (auto done = TRY(export_edit(ranges, output, caption, true))) return *done;
  return TRY(export_edit(ranges, output, caption, false)).value();
}

}  // namespace pixorra::ffmpeg
