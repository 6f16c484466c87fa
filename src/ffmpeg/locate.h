#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "error/app_error.h"

namespace pixorra::ffmpeg {

// How long a candidate may take to answer "-version" before it is stopped.
inline constexpr std::chrono::seconds kVersionAnswerLimit{10};

// Whether `program` starts and exits with status 0 when asked for "-version",
// within kVersionAnswerLimit.
bool ffmpeg_responds(const std::filesystem::path& program);

// A working ffmpeg, looked up afresh on every call: the first file named "ffmpeg"
// or "ffmpeg-…" beside our executable, then /opt/homebrew/bin/ffmpeg,
// /usr/local/bin/ffmpeg and the bare name "ffmpeg" (resolved through PATH).
// Each file is asked for "-version" once per process, and again only when
// another file takes its place or it is written anew. One that does not answer
// within kVersionAnswerLimit is stopped (with what it started) and passed
// over; the next lookup asks it again.
// None working: Other with install advice (ffmpeg_not_found_text()), or,
// when one did not answer, the words of ffmpeg_silent_text() for it.
Result<std::filesystem::path> find_ffmpeg();

std::string ffmpeg_not_found_text();

// Why no ffmpeg was found when `file` was asked for its version and never
// answered: which file, that it was stopped, and what to do.
std::string ffmpeg_silent_text(const std::filesystem::path& file);

}  // namespace pixorra::ffmpeg
