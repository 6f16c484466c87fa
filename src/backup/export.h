#pragma once

#include <filesystem>

#include "error/app_error.h"

namespace pixorra::db {
class Database;
}

namespace pixorra::backup {

// Writes the vault to a ZIP archive at `destination`: "vault.db" (read while
// the database's lock is held), "brand_kit.json", then every file under
// "media", "thumbnails" and "brand". Refuses a destination that is one of the
// files it would archive.
Result<void> export_vault_backup(db::Database& database, const std::filesystem::path& destination);

}  // namespace pixorra::backup
