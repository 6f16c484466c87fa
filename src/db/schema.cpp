#include "db/schema.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/search_index.h"
#include "db/sql_tokens.h"
#include "db/sqlite.h"
#include "error/debug_literal.h"

namespace pixorra::db::schema {
namespace {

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

using Tokens = std::vector<std::string>;

// One object of the vault's schema as this program makes it: its type, its
// table, and the statements it may be stored with (none for SQLite's own
// indexes of a table's keys, which are stored without one).
struct KnownObject {
  std::string type;
  std::string table;
  std::vector<Tokens> forms;
};

std::string lower(std::string text) {
  for (auto& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

Result<std::string> stored_statement(sqlite3* connection, std::string_view name) {
  auto statement = TRY(Statement::prepare(connection, "SELECT sql FROM sqlite_master WHERE name = ?1"));
  TRY(statement.bind(1, name));
  if (!TRY(statement.step())) return fail(AppError::database("the schema has no " + std::string(name)));
  return statement.text(0);
}

// What this program makes, read back from a scratch database it builds the
// schema in, step by step: the vault table is stored in a new form after each
// column migration, and a vault of an earlier version is in one of them.
Result<std::map<std::string, KnownObject>> known_objects() {
  auto connection = TRY(open_connection(":memory:"));
  TRY(execute_batch(connection.get(), kSchema));
  std::vector<Tokens> table_forms{sql_tokens(TRY(stored_statement(connection.get(), "vault_items")))};
  for (const auto& migration : kColumnMigrations) {
    TRY(execute_batch(connection.get(), migration.second));
    table_forms.push_back(sql_tokens(TRY(stored_statement(connection.get(), "vault_items"))));
  }
  TRY(ensure_search_index(connection.get()));

  std::map<std::string, KnownObject> known;
  auto rows = TRY(Statement::prepare(connection.get(), "SELECT type, name, tbl_name, sql FROM sqlite_master"));
  while (TRY(rows.step())) {
    KnownObject object{TRY(rows.text(0)), lower(TRY(rows.text(2))), {}};
    auto name = lower(TRY(rows.text(1)));
    if (name == "vault_items") {
      object.forms = table_forms;
    } else if (auto sql = TRY(rows.optional_text(3))) {
      object.forms.push_back(sql_tokens(*sql));
    }
    known.emplace(std::move(name), std::move(object));
  }
  return known;
}

std::string described(const std::string& type, const std::string& name) {
  if (type == "table" || type == "view" || type == "trigger") return "a " + type + " " + debug_literal(name);
  return (type == "index" ? "an index " : "an object ") + debug_literal(name);
}

}  // namespace

Result<std::optional<std::string>> find_foreign_object(sqlite3* connection) {
  auto known = TRY(known_objects());
  auto rows = TRY(Statement::prepare(connection, "SELECT type, name, tbl_name, sql FROM sqlite_master"));
  while (TRY(rows.step())) {
    auto type = TRY(rows.text(0));
    auto name = TRY(rows.text(1));
    auto sql = TRY(rows.optional_text(3));
    auto found = known.find(lower(name));
    bool ours = found != known.end() && found->second.type == type;
    if (ours && found->second.forms.empty()) {
      ours = !sql && lower(TRY(rows.text(2))) == found->second.table;
    } else if (ours) {
      ours = sql && std::ranges::find(found->second.forms, sql_tokens(*sql)) != found->second.forms.end();
    }
    if (!ours) return "it holds " + described(type, name) + " that Pixorra does not make";
  }
  return std::nullopt;
}

Result<bool> has_vault_table(sqlite3* connection) {
  auto table =
      TRY(Statement::prepare(connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'vault_items'"));
  return table.step();
}

Result<bool> column_exists(sqlite3* connection, std::string_view table, std::string_view column) {
  auto statement = TRY(Statement::prepare(connection, "PRAGMA table_info(" + std::string(table) + ")"));
  while (TRY(statement.step())) {
    if (TRY(statement.text(1)) == column) return true;
  }
  return false;
}

Result<void> apply(sqlite3* connection) {
  TRY(execute_batch(connection, kSchema));
  for (const auto& [column, statement] : kColumnMigrations) {
    if (!TRY(column_exists(connection, "vault_items", column))) TRY(execute_batch(connection, statement));
  }
  return ensure_search_index(connection);
}

}  // namespace pixorra::db::schema
