/*
 * Brings a database to the tables, columns and search index the program expects. Each opening can
 * run it again, because existing tables and columns are skipped. In apply the tables come first,
 * since the column migrations alter vault_items, and ensure_search_index follows once the columns
 * are there.
 */
#include "db/schema.h"

#include <array>
#include <string>
#include <utility>

#include "db/search_index.h"
#include "db/sql_tokens.h"
#include "db/sqlite.h"

namespace pixorra::db::schema {
namespace {

// IF NOT EXISTS leaves an older vault_items as it is, so a column added only here would never
// reach it. New databases get the migrated columns from kColumnMigrations as well.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS vault_items (
    id TEXT PRIMARY KEY,
    prompt TEXT NOT NULL,
    caption TEXT,
    file_path TEXT NOT NULL,
    thumbnail_path TEXT,
    media_type TEXT NOT NULL DEFAULT 'image',
    aspect_ratio TEXT,
    is_favorite INTEGER NOT NULL DEFAULT 0,
    is_template INTEGER NOT NULL DEFAULT 0,
    tags TEXT,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS usage_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    operation TEXT NOT NULL,
    count INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_vault_created ON vault_items(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_vault_favorite ON vault_items(is_favorite);
)sql";

// Columns added after the first release, in the order they were added.
constexpr std::array<std::pair<std::string_view, const char*>, 3> kColumnMigrations{{
    {"duration", "ALTER TABLE vault_items ADD COLUMN duration INTEGER"},
    {"format_id", "ALTER TABLE vault_items ADD COLUMN format_id TEXT"},
    {"format_overlay", "ALTER TABLE vault_items ADD COLUMN format_overlay TEXT"},
}};

}  // namespace

Result<bool> has_vault_table(sqlite3* connection) {
  auto table = TRY(Statement::prepare(
      connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'vault_items' COLLATE NOCASE"));
  return table.step();
}

Result<bool> column_exists(sqlite3* connection, std::string_view table, std::string_view column) {
  auto statement = TRY(Statement::prepare(connection, "PRAGMA table_info(" + std::string(table) + ")"));
  while (TRY(statement.step())) {
    if (fold_name(TRY(statement.text(1))) == fold_name(column)) return true;
  }
  return false;
}

Result<void> apply(sqlite3* connection) {
  TRY(execute_batch(connection, kSchema));
  for (const auto& [column, statement] : kColumnMigrations) {
    // SQLite's ADD COLUMN fails on a column that exists, hence the check.
    if (!TRY(column_exists(connection, "vault_items", column))) TRY(execute_batch(connection, statement));
  }
  return ensure_search_index(connection);
}

}  // namespace pixorra::db::schema
