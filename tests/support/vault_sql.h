#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pixorra::db {
class Database;
}

namespace pixorra::testing {

// The vault table as the first release created it, before any column migration.
inline constexpr const char* kFirstReleaseVaultTable =
    "CREATE TABLE vault_items (id TEXT PRIMARY KEY, prompt TEXT NOT NULL, caption TEXT, file_path TEXT NOT NULL, "
    "thumbnail_path TEXT, media_type TEXT NOT NULL DEFAULT 'image', aspect_ratio TEXT, is_favorite INTEGER NOT NULL "
    "DEFAULT 0, is_template INTEGER NOT NULL DEFAULT 0, tags TEXT, created_at TEXT NOT NULL);";

// A change made to a vault outside this program: by hand, by a database tool,
// by another program or a later version.
struct VaultChange {
  std::string what;
  std::string sql;
  // For a harmful change, the words of its refusal.
  std::string told;
  // Whether the SQL uses shout(text), a function of the program that made the
  // change which this program lacks.
  bool uses_shout = false;
};

// Changes after which every save and read of this program works as before:
// such a vault stays in use.
std::vector<VaultChange> sound_vault_changes();

// Changes that would change or drop what this program saves or reads, or make
// its saves fail: such a vault is refused.
std::vector<VaultChange> harmful_vault_changes();

// A vault as this program leaves it, with `items` items ("item-<n>", each
// created at its own time) and `uses` posts in the usage log.
void make_vault_with_items(const std::filesystem::path& path, int items, int uses = 2);

// Saves two items and two uses through `database`, then lists, searches,
// favours and deletes, and expects each to come back as made.
void expect_saves_and_reads_as_made(db::Database& database, const std::string& label);

// Makes the change on the vault at `path`.
void make_change(const std::filesystem::path& path, const VaultChange& change);

// Runs raw SQL on the file through a connection of its own, as an older
// version, another program or a hand edit would have written it.
void run_sql(const std::filesystem::path& path, const std::string& sql);

}  // namespace pixorra::testing
