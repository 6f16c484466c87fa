#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "storage/file_io.h"

namespace pixorra::ffmpeg {

// A file written for ffmpeg's work in place of `target`: a temporary file
// beside it (".<name>.tmp-XXXXXX", see storage::AtomicFile), noted in the data
// folder while it exists, so that a start after the program was killed
// meanwhile removes it. It takes the target's name only when committed, so the
// target is never seen half written; dropped uncommitted, it is removed.
class WorkFile {
 public:
  // Makes the temporary file now. Committed, it gets the permissions of the
  // file it replaces, or those of a new file there: private in the data
  // folder, the user's own (their file-creation mask) anywhere else.
  static Result<WorkFile> create(const std::filesystem::path& target);

  // The temporary file, where ffmpeg writes.
  const std::filesystem::path& path() const { return file_.temp_path(); }
  int fd() const { return file_.fd(); }
  // "-f", `muxer` and the path: ffmpeg cannot tell the format from the
  // temporary name.
  Result<std::vector<std::string>> output_arguments(std::string_view muxer) const;
  // Whether anything was written into it.
  bool written() const;
  // Puts it in the target's place.
  Result<void> commit() { return file_.commit(); }

 private:
  explicit WorkFile(storage::AtomicFile file) : file_(std::move(file)) {}
  storage::AtomicFile file_;
};

// The ffmpeg format that writes a file with the extension of `path` (letter
// case ignored), as ffmpeg itself would choose it; none for an extension that
// names no video container.
std::optional<std::string_view> muxer_for(const std::filesystem::path& path);

}  // namespace pixorra::ffmpeg
