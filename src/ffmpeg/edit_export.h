#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "ffmpeg/video_frame.h"

namespace pixorra::ffmpeg {

// One range of a source video, in playing order.
struct EditSegmentInput {
  std::filesystem::path file_path;
  double start_seconds = 0;
  double end_seconds = 0;
};

// The caption burned into an export.
struct CaptionBurnOptions {
  std::string text;
  std::string position;         // "top", "center", anything else: bottom
  std::uint32_t font_size = 0;  // drawn clamped to 16…120
};

// The drawtext filter of a caption on frames of `frame`: `text` escaped, the
// size clamped to 16…120, placed by position, fitted inside the frame (see
// fit_caption: several lines, one filter each, when one line would be drawn
// smaller than 16 px). Fails when the caption cannot be drawn readably.
Result<std::string> caption_filter(std::string_view text, std::string_view position, std::uint32_t font_size,
                                   FrameSize frame);

// Cuts every range into a re-encoded clip, joins the clips and burns in the
// caption (what the font draws of it, trimmed: see visible_text), writing
// `output` (MP4). Every frame is encoded once where that gives the same result:
// one range is cut with the caption drawn on it; several ranges are cut,
// joined and captioned by one ffmpeg run. The join keeps the first source's
// picture: another size or pixel format is scaled to it, as the separate join
// shows it, and another frame rate has frames repeated or dropped to its rate,
// so that the frames counted are those the declared rate plays. Its sound has
// the sample rate and channels of the first source with sound, silence where
// a source has none. Where one run cannot join them (a source without a
// picture, a rate or sound not reported), the clips are joined first and
// captioned by a second encode. A failed one-encode run is run again as the
// separate steps, whose error is answered. Every file written (clips "edit_…", the join "stitch_…", its list,
// the output itself) is a WorkFile beside the output: the output appears only
// whole, and nothing else remains. The output may not be one of the sources.
Result<std::filesystem::path> export_edit_with_caption(const std::vector<EditSegmentInput>& ranges,
                                                       const std::filesystem::path& output,
                                                       const std::optional<CaptionBurnOptions>& caption);

}  // namespace pixorra::ffmpeg
