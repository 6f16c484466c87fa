#pragma once

#include <filesystem>
#include <string>

#include "error/app_error.h"

// A database file taken as a whole: for backups, pre-import copies and the
// migration of an earlier data directory.
namespace pixorra::db {

// A consistent copy of the database file's content as SQLite sees it, rows
// still in a write-ahead log included, read through a read-only connection of
// its own (a file copy would lose those rows). Fails when the file is missing
// or is no SQLite database.
Result<std::string> snapshot_file(const std::filesystem::path& path);

}  // namespace pixorra::db
