#pragma once

#include <filesystem>
#include <optional>

#include "error/app_error.h"
#include "storage/unique_fd.h"

// A temporary file that the program writes outside the data directory (an
// export beside the user's destination) is noted in the data directory while
// it exists, so that a start after a killed run can remove it. Only files
// noted so are ever removed there.
namespace pixorra::storage {

class WriteNote {
 public:
  // Notes `temp_file` in `data_dir`, by its absolute path with the folder's
  // links resolved (see remove_unfinished_writes). The note is held
  // locked while this process lives, so that no other start takes it for one
  // left behind.
  static Result<WriteNote> create(const std::filesystem::path& data_dir, const std::filesystem::path& temp_file);

  WriteNote(WriteNote&& other) noexcept;
  WriteNote& operator=(WriteNote&&) = delete;
  // Removes the note; the file it names must be gone or be the finished one by then.
  ~WriteNote();

 private:
  WriteNote(std::filesystem::path note, UniqueFd fd) : note_(std::move(note)), fd_(std::move(fd)) {}

  std::filesystem::path note_;
  UniqueFd fd_;
};

// For the start: removes every noted temporary file whose note no running
// process holds, and those notes. A noted path is followed only in the form a
// note is written (absolute, its folder with links resolved, no "." or ".."),
// folder by folder without a link, to a regular file with a temporary file's
// name (is_temporary_file_name) that was written after the note was (a file
// is noted before it is made); whatever else a note names stays.
Result<void> remove_unfinished_writes(const std::filesystem::path& data_dir);

}  // namespace pixorra::storage
