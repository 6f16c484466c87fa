#pragma once

#include <filesystem>

#include "error/app_error.h"

namespace pixorra::storage {

// Replaces `to` whole (a private file, written atomically) with a snapshot of
// the database at `from`, rows still in its write-ahead log included; a file
// that SQLite cannot read, or that has something other than a file in place
// of a journal beside it, is copied byte for byte, as it is. Anything but a
// regular file (a pipe, a device, a folder) fails at once.
Result<void> copy_database_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace pixorra::storage
