#include "commands/video_edit_commands.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/records.h"
#include "db/database.h"
#include "ffmpeg/edit_export.h"
#include "ffmpeg/runner.h"
#include "grok/generated_media.h"
#include "storage/data_dir.h"
#include "util/random.h"
#include "util/text.h"
#include "util/time.h"

namespace pixorra::commands {
namespace fs = std::filesystem;
namespace {

Result<grok::GeneratedMedia> export_edited_video(const AppState& state, const std::vector<EditSegment>& segments,
                                                 const std::optional<std::string>& prompt,
                                                 const std::optional<CaptionBurnOptions>& caption) {
  if (segments.empty()) return fail(AppError::other("Add at least one clip to export"));
  const std::string id = TRY(util::new_uuid_v4());
  const fs::path output = TRY(storage::vault_media_dir()) / (id + ".mp4");

  std::vector<ffmpeg::EditSegmentInput> ranges;
  ranges.reserve(segments.size());
  for (const auto& segment : segments)
    ranges.push_back({segment.file_path, segment.start_seconds, segment.end_seconds});

  std::optional<ffmpeg::CaptionBurnOptions> burn;
  if (caption) {
    auto text = util::trim_white_space_and_controls(caption->text);
    if (!text.empty()) burn = ffmpeg::CaptionBurnOptions{std::string(text), caption->position, caption->font_size};
  }

  TRY(ffmpeg::export_edit_with_caption(ranges, output, burn));
  // One run reads the new file's length from its header and takes the
  // thumbnail; decoding all of what was just written would add a second pass.
  const auto made = TRY(ffmpeg::thumbnail_and_duration(output, id));
  const double seconds = made.seconds;
  std::optional<std::string> thumbnail;
  if (made.thumbnail) thumbnail = util::path_to_text(*made.thumbnail);

  db::VaultItem item;
  item.id = id;
  item.prompt = prompt.value_or("Edited video");
  if (burn) item.caption = burn->text;
  item.file_path = util::path_to_text(output);
  item.thumbnail_path = thumbnail;
  item.media_type = "video";
  item.duration = stored_duration(seconds);
  item.tags = "edited";
  item.created_at = util::stored_time_now();
  if (!state.db) return fail(AppError::database("the vault database is not open"));
  TRY(state.db->insert_vault_item(item));

  return grok::GeneratedMedia{item.id,      item.file_path, item.thumbnail_path, item.prompt,
                              std::nullopt, "video",        item.duration};
}

}  // namespace

std::uint32_t stored_duration(double seconds) {
  double rounded = std::max(std::round(seconds), 1.0);  // NaN gives 1 as well
  return rounded >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(rounded);
}

void register_video_edit_commands(Dispatcher& dispatcher) {
  dispatcher.add<std::string>("probe_video_duration", {"filePath"},
                              [](const CommandContext&, std::string path) { return ffmpeg::probe_duration(path); });

  dispatcher.add<std::vector<EditSegment>, std::optional<std::string>, std::optional<CaptionBurnOptions>>(
      "export_edited_video", {"segments", "prompt", "caption"},
      [](const CommandContext& context, std::vector<EditSegment> segments, std::optional<std::string> prompt,
         std::optional<CaptionBurnOptions> caption) {
        return export_edited_video(context.state, segments, prompt, caption);
      });

  dispatcher.add<std::string, double>(
      "trim_video", {"filePath", "targetSeconds"},
      [](const CommandContext&, std::string path, double seconds) -> Result<std::string> {
        TRY(ffmpeg::trim_video(path, seconds));
        return path;
      });

  dispatcher.add<std::vector<std::string>, std::string>(
      "stitch_videos", {"segmentPaths", "outputPath"},
      [](const CommandContext&, std::vector<std::string> segments, std::string output) -> Result<std::string> {
        TRY(ffmpeg::stitch_videos(std::vector<fs::path>(segments.begin(), segments.end()), output));
        return output;
      });
}

}  // namespace pixorra::commands
