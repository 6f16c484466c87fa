#include "ffmpeg/runner.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "error/conversions.h"
#include "ffmpeg/work_file.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "util/random.h"
#include "util/text.h"

namespace pixorra::ffmpeg {
namespace fs = std::filesystem;
namespace {

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::optional<double> parse_decimal(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// extract_tail and extract_prefix differ only in where reading starts and their texts.
struct PartExtract {
  std::string_view not_positive;
  std::string_view failed;
  bool from_end;
};

Result<fs::path> extract_part(const PartExtract& kind, const fs::path& input, const fs::path& output, double seconds) {
  if (!(seconds > 0)) return fail(AppError::other(std::string(kind.not_positive)));
  if (!file_exists(input)) return fail(AppError::other("Video not found: " + util::path_to_text(input)));
  auto input_args = TRY(input_arguments(input));
  TRY(path_argument(output));
  auto ffmpeg = TRY(find_ffmpeg());
  auto muxer = muxer_for(output);
  if (!muxer) return fail(AppError::other(std::string(kind.failed)));
  auto part = TRY(WorkFile::create(output));
  auto s = format_seconds(seconds);
  std::vector<std::string> args{"-y"};
  if (kind.from_end) append_arguments(args, {"-sseof", "-" + s});
  append_arguments(args, input_args);
  append_arguments(args, {"-t", s});
  append_arguments(args, encoder_arguments());
  append_arguments(args, TRY(part.output_arguments(*muxer)));
  auto run = TRY(run_ffmpeg(ffmpeg, args));
  if (!run.succeeded() || !part.written()) return fail(AppError::other(std::string(kind.failed)));
  TRY(part.commit());
  return output;
}

}  // namespace

std::string format_seconds(double seconds) {
  return fmt::format("{:.3f}", seconds);
}

const std::vector<std::string>& encoder_arguments() {
  static const std::vector<std::string> arguments = {"-c:v", "libx264", "-preset", "fast", "-crf",      "23",
                                                     "-c:a", "aac",     "-b:a",    "128k", "-movflags", "+faststart"};
  return arguments;
}

Result<ProcessOutput> run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& arguments) {
  return run_process(ffmpeg.string(), arguments);
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

double parse_duration_report(std::string_view report) {
  std::size_t start = 0;
  while (start <= report.size()) {
    auto end = report.find('\n', start);
    std::string_view line = report.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end == std::string_view::npos ? report.size() + 1 : end + 1;

    auto at = line.find("Duration:");
    if (at == std::string_view::npos) continue;
    auto value = trim_ascii(line.substr(at + 9));
    if (auto comma = value.find(','); comma != std::string_view::npos) value = trim_ascii(value.substr(0, comma));
    std::optional<double> parts[3];
    std::size_t count = 0;
    bool too_many = false;
    std::size_t piece_start = 0;
    while (true) {
      auto colon = value.find(':', piece_start);
      auto piece =
          value.substr(piece_start, colon == std::string_view::npos ? std::string_view::npos : colon - piece_start);
      if (count == 3) {
        too_many = true;
        break;
      }
      parts[count++] = parse_decimal(piece);
      if (colon == std::string_view::npos) break;
      piece_start = colon + 1;
    }
    if (too_many || count != 3 || !parts[0] || !parts[1] || !parts[2]) continue;
    return *parts[0] * 3600 + *parts[1] * 60 + *parts[2];
  }
  return 0.0;
}

Result<double> probe_duration(const fs::path& media) {
  auto ffmpeg = TRY(find_ffmpeg());
  auto args = TRY(input_arguments(media));
  append_arguments(args, {"-f", "null", "-"});
  auto run = TRY(run_ffmpeg(ffmpeg, args));
  return parse_duration_report(util::utf8_lossy(run.standard_error));
}

namespace {

// Rewrites `video` in place through ffmpeg with `middle` between its input and
// its output (in `muxer`'s format); fails with `failed`. The rewrite is
// written beside the video, which it replaces only once whole; until then the
// video stays as it was.
Result<fs::path> rewrite_in_place(const fs::path& video, const std::vector<std::string>& middle, std::string_view muxer,
                                  std::string_view failed) {
  if (!file_exists(video)) return fail(AppError::other("Video not found: " + util::path_to_text(video)));
  auto video_args = TRY(input_arguments(video));
  auto ffmpeg = TRY(find_ffmpeg());
  if (video.relative_path().empty()) return fail(AppError::other("Invalid video path"));
  auto rewritten = TRY(WorkFile::create(video));
  std::vector<std::string> args{"-y"};
  append_arguments(args, video_args);
  append_arguments(args, middle);
  append_arguments(args, TRY(rewritten.output_arguments(muxer)));
  auto run = TRY(run_ffmpeg(ffmpeg, args));
  if (!run.succeeded() || !rewritten.written()) return fail(AppError::other(std::string(failed)));
  TRY(rewritten.commit());
  return video;
}

}  // namespace

Result<fs::path> trim_video(const fs::path& video, double seconds) {
  if (!(seconds > 0)) return fail(AppError::other("Trim duration must be positive"));
  std::vector<std::string> middle{"-t", format_seconds(seconds)};
  append_arguments(middle, encoder_arguments());
  return rewrite_in_place(video, middle, "mp4", "ffmpeg trim failed");
}

Result<fs::path> reencode_video(const fs::path& video) {
  return rewrite_in_place(video, encoder_arguments(), "mp4", "ffmpeg re-encode failed");
}

Result<fs::path> write_length_into_header(const fs::path& video) {
  return rewrite_in_place(video, {"-map", "0:v", "-map", "0:a?", "-c", "copy"}, "matroska", "ffmpeg rewrite failed");
}

Result<fs::path> extract_tail(const fs::path& input, const fs::path& output, double seconds) {
  return extract_part({"Tail duration must be positive", "ffmpeg tail extract failed", true}, input, output, seconds);
}

Result<fs::path> extract_prefix(const fs::path& input, const fs::path& output, double seconds) {
  return extract_part({"Prefix duration must be positive", "ffmpeg prefix extract failed", false}, input, output,
                      seconds);
}

Result<void> stitch_into(const fs::path& ffmpeg, const std::vector<fs::path>& segments, const WorkFile& output,
                         std::string_view muxer) {
  // The concat demuxer reads entries relative to the list's folder, so every
  // entry is absolute; a quote closes the quoted run, is escaped, and reopens it.
  std::string list;
  for (const auto& segment : segments) {
    auto text = TRY(path_argument(segment));
    std::string quoted;
    for (char c : text) {
      if (c == '\'')
        quoted += "'\\''";
      else
        quoted += c;
    }
    list += "file '" + quoted + "'\n";
  }
  auto output_args = TRY(output.output_arguments(muxer));
  fs::path folder = output.path().parent_path();
  auto list_file = TRY(WorkFile::create(folder / ("concat_" + TRY(util::new_uuid_v4()) + ".txt")));
  TRY(storage::write_all(list_file.fd(), list));
  std::vector<std::string> args{"-y", "-f",  "concat", "-safe", "0", "-i", TRY(path_argument(list_file.path())),
                                "-c", "copy"};
  append_arguments(args, output_args);
  auto run = TRY(run_ffmpeg(ffmpeg, args));
  // The concat demuxer skips a segment it cannot open and still exits with 0,
  // which would answer a join with a part silently missing.
  bool segment_skipped = run.standard_error.find("Impossible to open") != std::string::npos;
  if (!run.succeeded() || segment_skipped || !output.written()) return fail(AppError::other("ffmpeg stitch failed"));
  return {};
}

Result<fs::path> stitch_videos(const std::vector<fs::path>& segments, const fs::path& output) {
  if (segments.size() < 2) return fail(AppError::other("stitch_videos requires at least two segment files"));
  for (const auto& segment : segments) {
    if (!file_exists(segment)) return fail(AppError::other("Segment not found: " + util::path_to_text(segment)));
    TRY(storage::refuse_other_than_regular_file(segment));  // the join list bypasses input_arguments
  }
  TRY(path_argument(output));
  for (const auto& segment : segments) {
    if (same_file(segment, output))
      return fail(AppError::other("The output must not be one of the segment files: " + util::path_to_text(output)));
  }
  auto ffmpeg = TRY(find_ffmpeg());
  auto muxer = muxer_for(output);
  if (!muxer) return fail(AppError::other("ffmpeg stitch failed"));
  auto joined = TRY(WorkFile::create(output));
  TRY(stitch_into(ffmpeg, segments, joined, *muxer));
  TRY(joined.commit());
  return output;
}

namespace {

// The thumbnail's path and its command line.
Result<std::pair<fs::path, std::vector<std::string>>> thumbnail_command(const std::vector<std::string>& video_args,
                                                                        std::string_view id) {
  fs::path thumbnail = TRY(storage::thumbnails_dir()) / (std::string(id) + "_thumb.jpg");
  // One decoding thread, as for any single frame (see first_video_frame).
  std::vector<std::string> args{"-y", "-ss", "1", "-threads", "1"};
  append_arguments(args, video_args);
  append_arguments(args, {"-vframes", "1", "-q:v", "3"});
  append_arguments(args, TRY(image_output_arguments(thumbnail)));
  return std::pair{std::move(thumbnail), std::move(args)};
}

Result<fs::path> made_thumbnail(const ProcessOutput& run, const fs::path& thumbnail) {
  if (!run.succeeded() || !file_exists(thumbnail)) return fail(AppError::other("ffmpeg thumbnail extraction failed"));
  return thumbnail;
}

}  // namespace

Result<fs::path> extract_video_thumbnail(const fs::path& video, std::string_view id) {
  if (!file_exists(video)) return fail(AppError::other("Video not found: " + util::path_to_text(video)));
  auto video_args = TRY(input_arguments(video));
  auto ffmpeg = TRY(find_ffmpeg());
  auto [thumbnail, args] = TRY(thumbnail_command(video_args, id));
  return made_thumbnail(TRY(run_ffmpeg(ffmpeg, args)), thumbnail);
}

Result<ThumbnailAndDuration> thumbnail_and_duration(const fs::path& video, std::string_view id) {
  auto ffmpeg = TRY(find_ffmpeg());
  if (!file_exists(video))
    return ThumbnailAndDuration{fail(AppError::other("Video not found: " + util::path_to_text(video))), 0.0};
  auto video_args = TRY(input_arguments(video));
  auto command = thumbnail_command(video_args, id);
  // Without a place for the thumbnail the header alone is read: ffmpeg
  // reports it and stops for want of an output.
  auto run = TRY(run_ffmpeg(ffmpeg, command ? command->second : video_args));
  const double seconds = parse_duration_report(util::utf8_lossy(run.standard_error));
  if (!command) return ThumbnailAndDuration{fail(command.error()), seconds};
  return ThumbnailAndDuration{made_thumbnail(run, command->first), seconds};
}

}  // namespace pixorra::ffmpeg
