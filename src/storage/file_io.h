#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "storage/unique_fd.h"

namespace pixorra::storage {

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

// A regular file open for reading, with its size when it was opened.
struct RegularFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens `path` (symbolic links followed) for reading only when it is a regular
// file. A FIFO, device, socket or directory fails at once with Io "not a
// regular file: <path>"; opening never blocks and never opens a device.
Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// The whole content of a regular file (see open_regular_file). A file larger
// than `max_bytes` fails with Io before anything is read.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes = kNoSizeLimit);

// Reads the whole regular file into memory. Failure: AppError::Io.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes the bytes whole, creating the file or truncating an existing one.
// Failure: AppError::Io (a partly written file stays).
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Copies the content of the regular file `from` to `to`, replacing an existing
// file. When both name the same file nothing is written, so a copy onto itself
// loses nothing.
Result<void> copy_file_content(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace pixorra::storage
