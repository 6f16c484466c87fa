#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "storage/unfinished_writes.h"
#include "storage/unique_fd.h"

namespace pixorra::storage {

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

// What the program writes is private to the user unless a caller says otherwise.
constexpr mode_t kPrivateFileMode = 0600;

// Makes what the process creates from now on private (file-creation mask 077),
// the files SQLite and ffmpeg write into the data directory included. The
// user's own mask is kept for user_file_mode().
void use_private_file_modes();

// The user's own file-creation mask, as it was before use_private_file_modes():
// the mask of the programs opened for the user.
mode_t user_file_mask();

// 0666 under the user's own file-creation mask: the mode of a file written
// where the user chose.
mode_t user_file_mode();

// A regular file open for reading, with its size when it was opened.
struct RegularFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens `path` (symbolic links followed) for reading only when it is a regular
// file. A FIFO, device, socket or directory fails at once with Io "not a
// regular file: <path>"; opening never blocks and never opens a device.
Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// For paths another program opens (ffmpeg): fails like open_regular_file when
// `path` exists as anything but a regular file. A missing path passes, left to
// the caller's own message. Nothing is opened.
Result<void> refuse_other_than_regular_file(const std::filesystem::path& path);

// The whole content of a regular file (see open_regular_file). A file larger
// than `max_bytes` fails with Io before anything is read.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes = kNoSizeLimit);

// Fills `into` from `fd` at `offset`. A file that ends first fails with Io
// ("the file ended before the data being read").
Result<void> read_exactly_at(int fd, std::uint64_t offset, std::span<char> into);

// Reads from `fd` until `into` is full or the file ends; answers how much it read.
Result<std::size_t> read_up_to(int fd, std::span<char> into);

// Whether anything, a dangling link included, has the name.
bool name_taken(const std::filesystem::path& path);

// Whether `path` itself, not what a link there points to, is a folder; a
// regular file.
bool is_real_dir(const std::filesystem::path& path);
bool is_plain_file(const std::filesystem::path& path);

// Removes the file (a link itself) at `path`; nothing there is no failure.
Result<void> remove_if_present(const std::filesystem::path& path);

// Removes the folder at `path` with all it holds (a link there itself, never
// what it points to); nothing there is no failure.
Result<void> remove_tree(const std::filesystem::path& path);

// Reads the whole regular file into memory. Failure: AppError::Io.
Result<std::string> read_file(const std::filesystem::path& path);

// A new file that replaces `target` whole, or not at all. The content goes to a
// temporary file beside the target; commit() flushes it to disk, gives it its
// mode, renames it over the target (a link at the target is replaced, not
// followed) and flushes the folder. Readers see the old or the new content,
// never a part of it. Dropped without a commit, the temporary file is removed
// and the target stays as it was; a process killed meanwhile leaves at most the
// temporary file (".<name>.tmp-XXXXXX").
class AtomicFile {
 public:
  // With `note_in` (the data directory), the temporary file is noted there
  // while it exists (WriteNote), so that the next start removes it if this
  // process is killed: for targets outside the data directory.
  static Result<AtomicFile> create(const std::filesystem::path& target, mode_t mode = kPrivateFileMode,
                                   const std::optional<std::filesystem::path>& note_in = std::nullopt);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  int fd() const { return fd_.get(); }
  // The temporary file, for a writer that opens it by name (ffmpeg); empty
  // once committed.
  const std::filesystem::path& temp_path() const { return temp_; }
  Result<void> commit();

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, UniqueFd fd, mode_t mode,
             std::optional<WriteNote> note)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)), mode_(mode), note_(std::move(note)) {}

  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty once committed or moved from
  UniqueFd fd_;
  mode_t mode_;
  std::optional<WriteNote> note_;  // dropped after the temporary file is gone
};

// Whether `name` is one that AtomicFile gives its temporary files.
bool is_temporary_file_name(std::string_view name);

// Replaces the file whole with the bytes through an AtomicFile. Failure:
// AppError::Io, and the old file stays as it was.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = kPrivateFileMode);

// Replaces `to` whole with the content of the regular file `from` through an
// AtomicFile (noted in `note_in`, when given). When both name the same file
// nothing is written, so a copy onto itself loses nothing.
Result<void> copy_file_content(const std::filesystem::path& from, const std::filesystem::path& to,
                               mode_t mode = kPrivateFileMode,
                               const std::optional<std::filesystem::path>& note_in = std::nullopt);

// A new file without a name in `dir`, open for reading and writing and
// private: it disappears with its descriptor, also when the process is killed.
// For data that would otherwise be held in memory. Failure: AppError::Io.
Result<UniqueFd> open_unnamed_file(const std::filesystem::path& dir);

// Flushes a folder's entries (a rename or a new name in it) to disk.
Result<void> sync_directory(const std::filesystem::path& dir);

}  // namespace pixorra::storage
