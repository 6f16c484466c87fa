#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::storage {

// Reads the whole file into memory. Failure: AppError::Io.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes the bytes whole, creating the file or truncating an existing one.
// Failure: AppError::Io (a partly written file stays).
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Copies the content of `from` to `to`, replacing an existing file. When both
// name the same file nothing is written, so a copy onto itself loses nothing.
Result<void> copy_file_content(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace pixorra::storage
