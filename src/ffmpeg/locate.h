#pragma once

#include <filesystem>
#include <string>

#include "error/app_error.h"

namespace pixorra::ffmpeg {

// Whether `program` starts and exits with status 0 when asked for "-version".
bool ffmpeg_responds(const std::filesystem::path& program);

// A working ffmpeg, looked up afresh on every call: the first file named "ffmpeg"
// or "ffmpeg-…" beside our executable, then /opt/homebrew/bin/ffmpeg,
// /usr/local/bin/ffmpeg and the bare name "ffmpeg" (resolved through PATH).
// Each file is asked for "-version" once per process, and again only when
// another file takes its place or it is written anew.
// None working: Other with install advice (ffmpeg_not_found_text()).
Result<std::filesystem::path> find_ffmpeg();

std::string ffmpeg_not_found_text();

}  // namespace pixorra::ffmpeg
