#pragma once

#include <filesystem>

#include "error/app_error.h"

namespace pixorra::ffmpeg {

// Whether `path` is an MP4 (an ISO media file: its first box is "ftyp") whose
// top-level boxes do not end exactly at the file's end: a download cut short
// and served as whole. ffmpeg reads such a file up to the cut without a
// failing exit status, so only its layout tells. Any other file answers false
// and is left to ffmpeg. A file that cannot be read is Io.
Result<bool> mp4_breaks_off(const std::filesystem::path& path);

// Whether the file's header states how long it plays, apart from the media data
// it holds: a Matroska or WebM file (ffmpeg then finds no length when the
// header gives none), and an MP4 whose index lists every sample. A fragmented
// MP4 indexes only what comes before its first fragment, and other containers
// (MPEG-TS) leave the length to what data there is, of which a file cut short
// has less. A file that cannot be read is Io.
Result<bool> header_states_length(const std::filesystem::path& path);

}  // namespace pixorra::ffmpeg
