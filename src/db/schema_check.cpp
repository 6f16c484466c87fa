#include "db/schema_check.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/schema.h"
#include "db/sql_tokens.h"
#include "db/sqlite.h"
#include "error/debug_literal.h"

namespace pixorra::db::schema {
namespace {

using Tokens = std::vector<std::string>;

// The table whose row ids the search index and the listing's order follow.
constexpr std::string_view kRowIdsFollowed = "vault_items";
// The names a column can take that hide a table's row id from SQL.
constexpr std::array<std::string_view, 3> kRowIdNames = {"rowid", "oid", "_rowid_"};

struct SchemaObject {
  std::string type;
  std::string name;
  std::string table;
  std::optional<std::string> sql;
};

// The statement's tokens with every quoted name as its plain word.
Tokens name_tokens(std::string_view sql) {
  auto tokens = sql_tokens(sql);
  for (auto& token : tokens) token = name_of_token(token);
  return tokens;
}

bool is_sqlite_own(std::string_view name) {
  return fold_name(name).starts_with("sqlite_");
}

bool is_virtual_table(const Tokens& tokens) {
  return tokens.size() > 2 && tokens[0] == "create" && tokens[1] == "virtual" && tokens[2] == "table";
}

std::string described(const std::string& type, const std::string& name) {
  if (type == "table" || type == "view" || type == "trigger") return "a " + type + " " + debug_literal(name);
  return (type == "index" ? "an index " : "an object ") + debug_literal(name);
}

// Tables first, then what is made on them, so that they can be made again in this order.
Result<std::vector<SchemaObject>> schema_objects(sqlite3* connection) {
  auto rows = TRY(Statement::prepare(connection,
                                     "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY CASE type WHEN "
                                     "'table' THEN 0 WHEN 'index' THEN 1 WHEN 'view' THEN 2 ELSE 3 END, rowid"));
  std::vector<SchemaObject> objects;
  while (TRY(rows.step())) {
    objects.push_back({TRY(rows.text(0)), TRY(rows.text(1)), TRY(rows.text(2)), TRY(rows.optional_text(3))});
  }
  return objects;
}

// The names of the tables of type `type` in SQLite's own list ("table",
// "virtual", "shadow": those a virtual table makes for itself), folded.
Result<std::set<std::string>> tables_of_type(sqlite3* connection, std::string_view type) {
  auto rows =
      TRY(Statement::prepare(connection, "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = ?1"));
  TRY(rows.bind(1, type));
  std::set<std::string> names;
  while (TRY(rows.step())) names.insert(fold_name(TRY(rows.text(0))));
  return names;
}

// This program's schema, as its migrations make it in a scratch database.
struct Ours {
  Connection connection;
  std::map<std::string, SchemaObject> objects;  // by folded name
  std::set<std::string> tables;                 // its plain tables, folded
  std::set<std::string> search_index;           // the search index's tables, folded

  const SchemaObject* find(std::string_view name) const {
    auto found = objects.find(fold_name(name));
    return found == objects.end() ? nullptr : &found->second;
  }
};

Result<Ours> our_schema() {
  Ours ours{TRY(open_connection(":memory:")), {}, {}, {}};
  TRY(apply(ours.connection.get()));
  for (auto& object : TRY(schema_objects(ours.connection.get()))) {
    auto name = fold_name(object.name);
    ours.objects.emplace(std::move(name), std::move(object));
  }
  for (const auto& name : TRY(tables_of_type(ours.connection.get(), "table"))) {
    if (!is_sqlite_own(name)) ours.tables.insert(name);
  }
  ours.search_index = TRY(tables_of_type(ours.connection.get(), "virtual"));
  ours.search_index.merge(TRY(tables_of_type(ours.connection.get(), "shadow")));
  return ours;
}

bool same_statement(const SchemaObject& theirs, const SchemaObject& ours) {
  return theirs.type == ours.type && theirs.sql.has_value() == ours.sql.has_value() &&
         (!theirs.sql || name_tokens(*theirs.sql) == name_tokens(*ours.sql));
}

// Triggers run on our writes, and the search index decides what a search
// finds: each must be ours as we make it, names in any case or quotes.
std::optional<std::string> foreign_trigger_or_index(const std::vector<SchemaObject>& theirs, const Ours& ours) {
  for (const auto& object : theirs) {
    const SchemaObject* own = ours.find(object.name);
    if (object.type == "trigger" && (own == nullptr || !same_statement(object, *own))) {
      return "it holds " + described(object.type, object.name) + " that Pixorra does not make";
    }
    if (ours.search_index.contains(fold_name(object.name)) && !same_statement(object, *own)) {
      return "it holds " + described(object.type, object.name) + " unlike the one Pixorra makes";
    }
  }
  return std::nullopt;
}

Result<void> make(sqlite3* connection, std::string_view sql) {
  // Only the first statement, as SQLite reads a schema.
  auto statement = TRY(Statement::prepare(connection, sql));
  return statement.run();
}

// A plain table standing for an object that is not made again: its name stays taken.
Result<void> make_placeholder(sqlite3* connection, std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return make(connection, "CREATE TABLE " + quoted + "\" (placeholder)");
}

// Makes the vault's schema again in the empty `scratch`: tables, indexes,
// views and our triggers as they are; the search index when it is ours; in
// place of other virtual tables, and of what cannot be made here, a table of
// the name. The tables virtual tables make for themselves are left out: our
// search index makes its own, and no other's take a name we use. An index on
// one of our tables that cannot be made (a function or collation this program
// lacks) would fail our saves.
Result<std::optional<std::string>> make_again(sqlite3* scratch, const std::vector<SchemaObject>& theirs,
                                              const std::set<std::string>& shadows, const Ours& ours) {
  for (const auto& object : theirs) {
    if (!object.sql || is_sqlite_own(object.name) || shadows.contains(fold_name(object.name))) continue;
    bool as_is = object.type != "table" || !is_virtual_table(sql_tokens(*object.sql)) ||
                 ours.search_index.contains(fold_name(object.name));
    if (as_is) {
      auto made = make(scratch, *object.sql);
      if (made) continue;
      if (object.type == "index" && ours.tables.contains(fold_name(object.table))) {
        return "Pixorra's saves fail in it: " + made.error().message();
      }
    }
    TRY(make_placeholder(scratch, object.name));
  }
  return std::nullopt;
}

struct Column {
  std::string name;  // folded
  std::string shown;
  bool has_default = false;
  bool generated = false;
  int key = 0;  // its place in the primary key, 0 for none
};

Result<std::vector<Column>> columns_of(sqlite3* connection, std::string_view table) {
  auto rows = TRY(Statement::prepare(
      connection, "SELECT name, dflt_value IS NOT NULL, hidden IN (2, 3), pk FROM pragma_table_xinfo(?1)"));
  TRY(rows.bind(1, table));
  std::vector<Column> columns;
  while (TRY(rows.step())) {
    auto shown = TRY(rows.text(0));
    columns.push_back({fold_name(shown), shown, TRY(rows.integer(1)) != 0, TRY(rows.integer(2)) != 0,
                       static_cast<int>(TRY(rows.integer(3)))});
  }
  return columns;
}

// The search index and the listing's order follow the vault table's row ids:
// a table without them, or a column that takes their name, leaves the index
// pointing nowhere.
Result<std::optional<std::string>> hidden_row_ids(sqlite3* scratch) {
  const std::string quoted_table = debug_literal(kRowIdsFollowed);
  auto listed = TRY(Statement::prepare(scratch, "SELECT wr FROM pragma_table_list(?1) WHERE schema = 'main'"));
  TRY(listed.bind(1, kRowIdsFollowed));
  if (TRY(listed.step()) && TRY(listed.integer(0)) != 0) {
    return "its table " + quoted_table + " has no row ids (WITHOUT ROWID), which Pixorra's search follows";
  }
  for (const auto& column : TRY(columns_of(scratch, kRowIdsFollowed))) {
    if (std::ranges::find(kRowIdNames, column.name) != kRowIdNames.end()) {
      return "its table " + quoted_table + " has a column " + debug_literal(column.shown) +
             ", which hides the row ids Pixorra's search follows";
    }
  }
  return std::nullopt;
}

// What one of our tables, as made again in `scratch`, does to saves whatever
// the trial's values: constraints that act on what is saved there.
Result<std::optional<std::string>> harmful_constraint(sqlite3* scratch, sqlite3* own, const std::string& table) {
  // What our saves put in each column of ours varies from save to save; the
  // table's key (the item's id, the log's row id) is new with each.
  std::set<std::string> saved;
  std::string key_name;
  for (const auto& column : TRY(columns_of(own, table))) {
    saved.insert(column.name);
    if (column.key == 1) key_name = column.name;
  }
  // Their columns our saves leave empty: no default, not computed, no key.
  std::set<std::string> left_empty;
  for (const auto& column : TRY(columns_of(scratch, table))) {
    if (!saved.contains(column.name) && !column.has_default && !column.generated && column.key == 0) {
      left_empty.insert(column.name);
    }
  }
  const std::string quoted_table = debug_literal(table);

  auto statement = TRY(
      Statement::prepare(scratch, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"));
  TRY(statement.bind(1, std::string_view(table)));
  if (!TRY(statement.step())) return fail(AppError::database("the schema has no " + table));
  const auto tokens = sql_tokens(TRY(statement.text(0)));
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // A conflict there drops or replaces a save instead of failing it.
    if (tokens[i] == "on" && i + 2 < tokens.size() && tokens[i + 1] == "conflict" &&
        (tokens[i + 2] == "ignore" || tokens[i + 2] == "replace")) {
      return "its table " + quoted_table + " drops or replaces saves on a conflict (ON CONFLICT " +
             (tokens[i + 2] == "ignore" ? "IGNORE" : "REPLACE") + ")";
    }
    // A check of what we save refuses the saves whose values it rejects.
    if (tokens[i] == "check" && i + 1 < tokens.size() && tokens[i + 1] == "(") {
      int depth = 0;
      for (std::size_t j = i + 1; j < tokens.size(); ++j) {
        if (tokens[j] == "(") ++depth;
        if (tokens[j] == ")" && --depth == 0) break;
        if (auto name = name_of_token(tokens[j]); saved.contains(name)) {
          return "its table " + quoted_table + " has a CHECK constraint on " + debug_literal(name) +
                 ", which can refuse Pixorra's saves";
        }
      }
    }
  }

  // A unique index refuses a save whose key another row has: one that holds
  // the table's key, or a column our saves leave empty (an empty value equals
  // no other), never does; one on columns left to their defaults refuses all
  // saves or none, which the trial shows.
  auto indexes =
      TRY(Statement::prepare(scratch, "SELECT name, origin, partial FROM pragma_index_list(?1) WHERE \"unique\" = 1"));
  TRY(indexes.bind(1, std::string_view(table)));
  while (TRY(indexes.step())) {
    auto name = TRY(indexes.text(0));
    auto origin = TRY(indexes.text(1));
    bool refuses = TRY(indexes.integer(2)) != 0;
    bool never_refuses = false;
    auto keys = TRY(Statement::prepare(scratch, "SELECT cid, name FROM pragma_index_xinfo(?1) WHERE key = 1"));
    TRY(keys.bind(1, std::string_view(name)));
    while (TRY(keys.step())) {
      auto column = fold_name(TRY(keys.optional_text(1)).value_or(""));
      never_refuses = never_refuses || (!key_name.empty() && column == key_name) || left_empty.contains(column);
      refuses = refuses || TRY(keys.integer(0)) < 0 || saved.contains(column);
    }
    if (never_refuses || !refuses) continue;
    if (origin == "c") {
      return "it holds a unique index " + debug_literal(name) + " on " + quoted_table +
             ", which can refuse Pixorra's saves";
    }
    return "its table " + quoted_table + " has a UNIQUE or PRIMARY KEY constraint that can refuse Pixorra's saves";
  }
  return std::nullopt;
}

// Saves two items (one with every optional field empty, one with all of them,
// texts a user types that look like numbers) and two uses in `scratch`, and
// reads them back as the program does.
Result<std::optional<std::string>> trial_saves(sqlite3* scratch) {
  const VaultItem bare{.id = "00000000-0000-4000-8000-000000000001",
                       .prompt = "42",
                       .file_path = "/media/bare.png",
                       .created_at = "2025-01-01T00:00:00.250+00:00"};
  const VaultItem full{.id = "00000000-0000-4000-8000-000000000002",
                       .prompt = "7.50",
                       .caption = "1e3",
                       .file_path = "/media/full.mp4",
                       .thumbnail_path = "/thumbnails/full_thumb.jpg",
                       .media_type = "video",
                       .aspect_ratio = "16:9",
                       .duration = 6,
                       .is_favorite = true,
                       .is_template = true,
                       .tags = "007",
                       .format_id = "quote-card",
                       .format_overlay = "{}",
                       .created_at = "2025-01-01T00:00:01+00:00"};
  for (const auto& item : {bare, full}) {
    if (auto saved = save_item(scratch, item); !saved) return "Pixorra's saves fail in it: " + saved.error().message();
  }
  for (int i = 0; i < 2; ++i) {
    if (auto saved = append_usage(scratch, "x_post", 1); !saved) {
      return "Pixorra's saves fail in it: " + saved.error().message();
    }
  }
  for (const auto& item : {bare, full}) {
    auto read = read_item(scratch, item.id);
    if (!read) return "an item saved in it cannot be read back: " + read.error().message();
    if (*read != item) return std::string("an item saved in it does not read back as it was saved");
  }
  auto stats = sum_usage(scratch);
  if (!stats) return "the use Pixorra records in it cannot be read back: " + stats.error().message();
  if (stats->posts != 2) return std::string("the uses Pixorra records in it do not add up");
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::string>> find_harm(sqlite3* connection) {
  auto ours = TRY(our_schema());
  auto theirs = TRY(schema_objects(connection));
  if (auto harm = foreign_trigger_or_index(theirs, ours)) return harm;

  auto scratch = TRY(open_connection(":memory:"));
  if (auto harm = TRY(make_again(scratch.get(), theirs, TRY(tables_of_type(connection, "shadow")), ours))) return harm;
  if (auto harm = TRY(hidden_row_ids(scratch.get()))) return harm;
  if (auto migrated = apply(scratch.get()); !migrated) {
    return "Pixorra cannot add its own tables and indexes to it: " + migrated.error().message();
  }
  for (const auto& table : ours.tables) {
    if (auto harm = TRY(harmful_constraint(scratch.get(), ours.connection.get(), table))) return harm;
  }
  return trial_saves(scratch.get());
}

}  // namespace pixorra::db::schema
