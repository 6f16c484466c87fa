#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::db::schema {

// The columns of an item, in the order every statement names them.
inline constexpr std::string_view kItemColumns =
    "id, prompt, caption, file_path, thumbnail_path, media_type, aspect_ratio, duration, is_favorite, is_template, "
    "tags, format_id, format_overlay, created_at";

// Whether `table` has a column named exactly `column` (letter case counts).
// `table` is one of our own fixed names, never outside input.
Result<bool> column_exists(sqlite3* connection, std::string_view table, std::string_view column);

// Runs the schema batch, adds the columns later versions introduced and the
// search index when it is missing.
Result<void> apply(sqlite3* connection);

// Whether the database has the vault's table, vault_items.
Result<bool> has_vault_table(sqlite3* connection);

// The first object in the database that this program does not make, in words
// (`it holds a trigger "wipe" that Pixorra does not make`), or none when every table, index, view and trigger is
// one of the vault's own as this or an earlier version makes it (objects still
// missing are added by apply()). An object of the vault's name defined
// otherwise counts as another's: whatever runs on the vault's writes is ours.
Result<std::optional<std::string>> find_foreign_object(sqlite3* connection);

}  // namespace pixorra::db::schema
