#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>

#include "error/app_error.h"

namespace pixorra::db::schema {

// What in a vault's schema would change or drop what this program saves or
// reads, or make its saves fail, in words (`it holds a trigger "wipe" that
// Pixorra does not make`), or none. The one judgement of the start, which sets
// such a vault aside, and of the restore, which refuses it.
//
// Refused: a trigger other than the search index's own; a search index unlike
// ours; in our tables a CHECK on a column we save, an ON CONFLICT IGNORE or
// REPLACE, a unique index or constraint that can refuse a save, a column that
// hides the row id the search index follows; and anything that makes the
// migrations, or a trial of our saves and reads on a scratch copy of the
// schema, fail or read back otherwise. Kept: SQLite's own tables (ANALYZE's
// statistics), other tables and views, indexes that refuse nothing, columns
// our saves leave empty or to their default, names in any letter case or
// quotes. Only reads `connection`, which may be read-only.
Result<std::optional<std::string>> find_harm(sqlite3* connection);

}  // namespace pixorra::db::schema
