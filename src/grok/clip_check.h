#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "error/app_error.h"

// The check every clip of a video run passes before the run keeps it: the
// clips the service sends and the joins the run makes of them.
namespace pixorra::grok::video {

// How far a picture or a file may end before where it should, in seconds,
// before that counts as evidence: frame and sound-block lengths, priming and
// edit lists make ends differ by a fraction of a second.
inline constexpr double kClipSlackSeconds = 1.0;

// How a refused clip is told: what it is ("The downloaded video"), and what
// stays after the refusal ("Nothing was saved.").
struct ClipWords {
  std::string subject;
  std::string ending;
};

// What a clip should hold, as far as is known.
struct ClipExpected {
  std::optional<double> reported;  // the length the service reported for it (see usable_length)
  std::optional<double> picture;   // how far its picture must run: a join's, as far as its parts' run
};

// How long a kept clip plays, and how long its picture runs (sound may run on,
// and a picture may start late).
struct ClipLength {
  double seconds = 0;
  double picture_seconds = 0;
};

// A length the service reported for a clip, when it can be one: finite, above
// 0 and not far beyond any clip's (0, a negative length and 1e308 tell nothing).
std::optional<double> usable_length(std::optional<double> reported);

// Keeps `clip` only when nothing shows it damaged or cut short: its first video
// frame decodes, its picture decodes to where its frames end (and as far as
// `expected.picture`), and its data runs to the length its header states, or
// without one to the length reported (see usable_length), each within
// kClipSlackSeconds. A clip longer than said is whole. Only a few box headers,
// the packets' times, the first frame and the last frames are read, not a
// decode of the whole file. A clip whose header gives ffmpeg no length is
// rewritten with one, its streams unchanged. Answers the clip's length; none
// without ffmpeg, when only an MP4's layout can be judged. A clip that fails
// is removed, and the failure (Other) says what was wrong in `words`.
Result<std::optional<ClipLength>> accept_clip(const std::filesystem::path& clip, const ClipExpected& expected,
                                              const ClipWords& words);

}  // namespace pixorra::grok::video
