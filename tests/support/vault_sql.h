#pragma once

#include <filesystem>
#include <string>

namespace pixorra::testing {

// The vault table as the first release created it, before any column migration.
inline constexpr const char* kFirstReleaseVaultTable =
    "CREATE TABLE vault_items (id TEXT PRIMARY KEY, prompt TEXT NOT NULL, caption TEXT, file_path TEXT NOT NULL, "
    "thumbnail_path TEXT, media_type TEXT NOT NULL DEFAULT 'image', aspect_ratio TEXT, is_favorite INTEGER NOT NULL "
    "DEFAULT 0, is_template INTEGER NOT NULL DEFAULT 0, tags TEXT, created_at TEXT NOT NULL);";

// Runs raw SQL on the file through a connection of its own, as an older
// version, another program or a hand edit would have written it.
void run_sql(const std::filesystem::path& path, const std::string& sql);

}  // namespace pixorra::testing
