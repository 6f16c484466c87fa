#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::db::schema {

// The columns of an item, in the order every statement names them.
inline constexpr std::string_view kItemColumns =
    "id, prompt, caption, file_path, thumbnail_path, media_type, aspect_ratio, duration, is_favorite, is_template, "
    "tags, format_id, format_overlay, created_at";

// Whether `table` has a column named `column`, in any letter case, as SQLite
// matches names. `table` is one of our own fixed names, never outside input.
Result<bool> column_exists(sqlite3* connection, std::string_view table, std::string_view column);

// Runs the schema batch, adds the columns later versions introduced and the
// search index when it is missing.
Result<void> apply(sqlite3* connection);

// Whether the database has the vault's table, vault_items (in any letter case).
Result<bool> has_vault_table(sqlite3* connection);

}  // namespace pixorra::db::schema
