#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "db/database.h"
#include "error/app_error.h"

namespace pixorra::db {

// SQLite's quick check of an existing database file: none when it is sound,
// else what is damaged (corrupt pages, a file that is not a database). Any
// other failure (a lock held past the busy time-out, an unreadable file) is an
// error, not damage.
Result<std::optional<std::string>> find_damage(const std::filesystem::path& path);

// Opens the vault database at start-up after the quick check. A damaged file is
// moved aside, with its journal companions, under "<name>.damaged-<UTC stamp>",
// and the failure says so, naming the newest sound pre-import copy beside it
// that can take its place. The next start then begins with an empty vault.
Result<std::unique_ptr<Database>> open_at_start(const std::filesystem::path& path);

}  // namespace pixorra::db
