#pragma once

#include <filesystem>
#include <string>

namespace pixorra::testing {

// The vault table as the first release created it, before any column migration.
inline constexpr const char* kFirstReleaseVaultTable =
    "CREATE TABLE vault_items (id TEXT PRIMARY KEY, prompt TEXT NOT NULL, caption TEXT, file_path TEXT NOT NULL, "
    "thumbnail_path TEXT, media_type TEXT NOT NULL DEFAULT 'image', aspect_ratio TEXT, is_favorite INTEGER NOT NULL "
    "DEFAULT 0, is_template INTEGER NOT NULL DEFAULT 0, tags TEXT, created_at TEXT NOT NULL);";

// An object another program (or a crafted backup) adds to a vault that would
// act on later saves, with the words that name it in a refusal.
struct ForeignObject {
  const char* what;
  const char* sql;
  const char* named;  // as in `a trigger "wipe_saves"`
};
inline constexpr ForeignObject kForeignObjects[] = {
    {"a trigger that deletes every save",
     "CREATE TRIGGER wipe_saves AFTER INSERT ON vault_items BEGIN DELETE FROM vault_items; END;",
     "a trigger \"wipe_saves\""},
    {"a trigger that empties the usage log",
     "CREATE TRIGGER forget_usage AFTER INSERT ON usage_log BEGIN DELETE FROM usage_log; END;",
     "a trigger \"forget_usage\""},
    {"a view", "CREATE VIEW recent AS SELECT id FROM vault_items;", "a view \"recent\""},
};

// Runs raw SQL on the file through a connection of its own, as an older
// version, another program or a hand edit would have written it.
void run_sql(const std::filesystem::path& path, const std::string& sql);

}  // namespace pixorra::testing
