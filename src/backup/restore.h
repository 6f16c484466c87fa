#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::db {
class Database;
}

namespace pixorra::backup {

// Restores an archive over the data directory with the database's connection
// closed. Only the names an export writes are restored; names that would leave
// the data directory fail the restore before anything is written. When the
// restored "vault.db" cannot serve as the vault, the earlier one is put back.
Result<void> import_vault_backup(db::Database& database, const std::filesystem::path& archive);

// Completes or clears a restore that an earlier run left unfinished.
Result<void> finish_interrupted_restore(const std::filesystem::path& data_dir);

// Test seam: called with the name of each step of a restore as it is reached.
void set_restore_hook(std::function<void(std::string_view step)> hook);

}  // namespace pixorra::backup
