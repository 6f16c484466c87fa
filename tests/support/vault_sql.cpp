/*
 * Builds vault databases for tests, alters them as an outsider would, and checks that the program
 * still saves and reads through them. Two lists pair SQL changes with the refusal expected, which
 * is empty for the changes that do no harm, and the helpers above them compose the longer
 * statements. A test vault is first made through db::Database, so that the tables exist, and is
 * then filled by plain SQL. A listed change is made on a connection of its own, and the final
 * check works through an open db::Database and leaves some rows behind.
 */
#include "support/vault_sql.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string_view>

#include "db/database.h"
#include "db/schema.h"
#include "db/sqlite.h"

namespace pixorra::testing {
namespace {

// The vault table's columns as this version makes them.
constexpr std::string_view kVaultColumns =
    "id TEXT PRIMARY KEY, prompt TEXT NOT NULL, caption TEXT, file_path TEXT NOT NULL, thumbnail_path TEXT, "
    "media_type TEXT NOT NULL DEFAULT 'image', aspect_ratio TEXT, is_favorite INTEGER NOT NULL DEFAULT 0, "
    "is_template INTEGER NOT NULL DEFAULT 0, tags TEXT, created_at TEXT NOT NULL, duration INTEGER, format_id TEXT, "
    "format_overlay TEXT";

// Our columns with the definition `from` written as `to`.
std::string vault_columns_with(std::string_view from, std::string_view to) {
  // The text `from` must match the list to the letter, and its first occurrence is replaced. With
  // "caption TEXT" and "caption TEXT NOT NULL" only that column changes and the other columns stay
  // as they are.
  std::string columns(kVaultColumns);
  auto at = columns.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // EXPECT_NE records the failure but goes on, and replace() at npos would throw, so a definition
  // that is not found leaves the columns as they were.
  if (at != std::string::npos) columns.replace(at, from.size(), to);
  return columns;
}

// The vault table made again by `create`, its items copied over, as a database
// tool does when a table is changed in ways ALTER TABLE cannot.
std::string vault_table_rebuilt_as(std::string_view create) {
  // The columns are named on both sides of the copy, so `create` may put them in another order but
  // must have them all. It must also end with its own semicolon, as the next statement follows
  // straight after it. The old table's indexes and triggers move with it to the name rebuilt_from
  // and go when that is dropped, so the new table starts without them.
  return fmt::format(
      "ALTER TABLE vault_items RENAME TO rebuilt_from; {} INSERT INTO vault_items ({}) SELECT {} FROM rebuilt_from; "
      "DROP TABLE rebuilt_from;",
      create, db::schema::kItemColumns, db::schema::kItemColumns);
}

// The vault table dropped and made again by `create`, empty.
std::string vault_table_replaced_by(std::string_view create) {
  // Nothing is copied, so this also serves definitions that the old rows could not meet, such as a
  // NOT NULL column without a default. The table's indexes and triggers go with it.
  return fmt::format("DROP TABLE vault_items; {}", create);
}

// Unlike the vault's copy, this one goes by position: SELECT * needs `create` to declare id,
// operation, count and created_at in that order and nothing more.
std::string usage_log_rebuilt_as(std::string_view create) {
  return fmt::format(
      "ALTER TABLE usage_log RENAME TO rebuilt_from; {} INSERT INTO usage_log SELECT * FROM rebuilt_from; "
      "DROP TABLE rebuilt_from;",
      create);
}

}  // namespace

// Several entries lie close to a harmful one and mark where the line runs. A unique index on
// created_at and id cannot refuse a new item, because the id is unique already, while one on
// created_at alone refuses a second item of the same time. An added NOT NULL column with a default
// is filled when an INSERT leaves it out, while one without a default makes that INSERT fail.
std::vector<VaultChange> sound_vault_changes() {
  // A CHECK refuses a row only when it is false: a rating left NULL makes the BETWEEN test NULL,
  // and the row goes in. For the declared types, SQLite's affinity decides. DATETIME is numeric,
  // but "2030-01-01T00:00:00+00:00" is no well-formed number and stays text. Tags declared BLOB
  // keep "007" as it is, where a numeric type would turn it into 7.
  return {
      {"ANALYZE run by SQL", "ANALYZE;", ""},
      // What ANALYZE leaves when SQLite is built to keep samples (the system's is not).
      {"SQLite's table of samples",
       "PRAGMA writable_schema = ON; CREATE TABLE sqlite_stat4(tbl, idx, neq, nlt, ndlt, sample); "
       "PRAGMA writable_schema = OFF;",
       ""},
      {"indexes the user added",
       "CREATE INDEX by_prompt ON vault_items(prompt); CREATE INDEX by_use ON usage_log(operation, created_at);", ""},
      {"an index on an expression and a partial one",
       "CREATE INDEX by_lower_prompt ON vault_items(lower(prompt)); "
       "CREATE INDEX videos ON vault_items(created_at) WHERE media_type = 'video';",
       ""},
      {"a unique index that holds the item's id", "CREATE UNIQUE INDEX by_time_and_id ON vault_items(created_at, id);",
       ""},
      // Saves leave the column empty, and an empty value equals no other.
      {"a unique index a later version adds on a column of its own",
       "ALTER TABLE vault_items ADD COLUMN remote_id TEXT; "
       "CREATE UNIQUE INDEX by_remote_id ON vault_items(remote_id) WHERE remote_id IS NOT NULL;",
       ""},
      {"another program's virtual tables",
       "CREATE VIRTUAL TABLE \"the \"\"places\"\"\" USING rtree(id, min_x, max_x); "
       "CREATE VIRTUAL TABLE notes USING fts4(text);",
       ""},
      {"a nullable column a later version adds, with a check of its own",
       "ALTER TABLE vault_items ADD COLUMN rating INTEGER CHECK (rating BETWEEN 1 AND 5);", ""},
      {"columns that may not be empty, with defaults",
       "ALTER TABLE vault_items ADD COLUMN source TEXT NOT NULL DEFAULT 'pixorra'; "
       "ALTER TABLE usage_log ADD COLUMN cost REAL NOT NULL DEFAULT 0;",
       ""},
      {"a generated column",
       "ALTER TABLE vault_items ADD COLUMN prompt_length INTEGER GENERATED ALWAYS AS (length(prompt)) VIRTUAL;", ""},
      {"another table and a view", "CREATE TABLE jobs (text TEXT); CREATE VIEW recent AS SELECT id FROM vault_items;",
       ""},
      // SQLite then writes the names in quotes into the tables' and triggers' texts.
      {"the tables renamed away and back",
       "ALTER TABLE vault_items RENAME TO renamed; ALTER TABLE renamed RENAME TO vault_items; "
       "ALTER TABLE usage_log RENAME TO renamed; ALTER TABLE renamed RENAME TO usage_log;",
       ""},
      {"the tables written in upper case with quoted names",
       vault_table_rebuilt_as(
           "CREATE TABLE \"VAULT_ITEMS\" ([ID] TEXT PRIMARY KEY, `PROMPT` TEXT NOT NULL, \"Caption\" TEXT, FILE_PATH "
           "TEXT NOT NULL, THUMBNAIL_PATH TEXT, MEDIA_TYPE TEXT NOT NULL DEFAULT 'image', ASPECT_RATIO TEXT, "
           "IS_FAVORITE INTEGER NOT NULL DEFAULT 0, IS_TEMPLATE INTEGER NOT NULL DEFAULT 0, TAGS TEXT, CREATED_AT "
           "TEXT NOT NULL, DURATION INTEGER, FORMAT_ID TEXT, FORMAT_OVERLAY TEXT);") +
           usage_log_rebuilt_as("CREATE TABLE [USAGE_LOG] (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, OPERATION TEXT "
                                "NOT NULL, COUNT INTEGER NOT NULL DEFAULT 1, CREATED_AT TEXT NOT NULL);"),
       ""},
      // Each type keeps what is saved as it was saved: texts stay texts, whole numbers whole numbers.
      {"other declared types that store the same, and other defaults",
       vault_table_rebuilt_as(
           "CREATE TABLE vault_items (id VARCHAR(36) PRIMARY KEY, prompt CLOB NOT NULL, caption NVARCHAR(2000), "
           "file_path TEXT NOT NULL, thumbnail_path TEXT, media_type TEXT NOT NULL DEFAULT 'video', aspect_ratio, "
           "is_favorite BOOLEAN NOT NULL DEFAULT 1, is_template INT NOT NULL DEFAULT 0, tags BLOB, created_at "
           "DATETIME NOT NULL, duration BIGINT, format_id TEXT, format_overlay TEXT);"),
       ""},
      // The ids Pixorra makes, and the texts its search matches, compare alike under it.
      {"a collation that ignores letter case",
       vault_table_rebuilt_as(
           fmt::format("CREATE TABLE vault_items ({});",
                       vault_columns_with("id TEXT PRIMARY KEY, prompt TEXT NOT NULL",
                                          "id TEXT PRIMARY KEY COLLATE NOCASE, prompt TEXT NOT NULL COLLATE NOCASE"))),
       ""},
      {"the vault table declared strict",
       vault_table_rebuilt_as(fmt::format("CREATE TABLE vault_items ({}) STRICT;", kVaultColumns)), ""},
      // Foreign keys are never enforced on the program's connections.
      {"a foreign key that cascades",
       usage_log_rebuilt_as("CREATE TABLE usage_log (id INTEGER PRIMARY KEY AUTOINCREMENT, operation TEXT NOT NULL "
                            "REFERENCES operations(name) ON DELETE CASCADE, count INTEGER NOT NULL DEFAULT 1, "
                            "created_at TEXT NOT NULL);"),
       ""},
  };
}

// The last text of an entry is the wording expected in the refusal, part of it SQLite's own, such
// as "NOT NULL constraint failed". A message reworded in the program has to be reworded here too.
std::vector<VaultChange> harmful_vault_changes() {
  // Makes the table anew and empty with one definition changed. `after` goes between the closing
  // bracket and the semicolon, so it brings its own leading space, as " WITHOUT ROWID" does.
  auto vault_table = [](std::string_view from, std::string_view to, std::string_view after = "") {
    return vault_table_replaced_by(
        fmt::format("CREATE TABLE vault_items ({}){};", vault_columns_with(from, to), after));
  };
  // Some of these lose data without any error. With UNIQUE (media_type) ON CONFLICT IGNORE the
  // first image is kept and the second vanishes quietly, and with ON CONFLICT REPLACE a save under
  // a used id removes the older item. Others show only for certain values: a prompt declared
  // INTEGER keeps "cats" as text but stores "42" as a number, which then cannot be read as text. A
  // count declared REAL stores 1 as 1.0, so the sum is a Real. The entries that reuse
  // idx_vault_created drop the index first, to free its name.
  return {
      {"a trigger that deletes every save",
       "CREATE TRIGGER wipe_saves AFTER INSERT ON vault_items BEGIN DELETE FROM vault_items; END;",
       "it holds a trigger \"wipe_saves\" that Pixorra does not make"},
      {"a trigger that empties the usage log",
       "CREATE TRIGGER forget_usage AFTER INSERT ON usage_log BEGIN DELETE FROM usage_log; END;",
       "it holds a trigger \"forget_usage\" that Pixorra does not make"},
      {"the search index's trigger doing something else",
       "DROP TRIGGER vault_items_search_insert; CREATE TRIGGER vault_items_search_insert AFTER INSERT ON vault_items "
       "BEGIN DELETE FROM vault_items WHERE rowid = new.rowid; END;",
       "it holds a trigger \"vault_items_search_insert\" that Pixorra does not make"},
      {"a search index that finds other things",
       "DROP TABLE vault_items_search; CREATE VIRTUAL TABLE vault_items_search USING fts5(prompt, caption, tags, "
       "content='vault_items');",
       "it holds a table \"vault_items_search\" unlike the one Pixorra makes"},
      {"a unique constraint that drops saves",
       vault_table("format_overlay TEXT", "format_overlay TEXT, UNIQUE (media_type) ON CONFLICT IGNORE"),
       "its table \"vault_items\" drops or replaces saves on a conflict (ON CONFLICT IGNORE)"},
      {"an id that replaces the item saved under it",
       vault_table("id TEXT PRIMARY KEY", "id TEXT PRIMARY KEY ON CONFLICT REPLACE"),
       "its table \"vault_items\" drops or replaces saves on a conflict (ON CONFLICT REPLACE)"},
      {"a column Pixorra does not fill that may not be empty",
       vault_table("format_overlay TEXT", "format_overlay TEXT, rating INTEGER NOT NULL"),
       "Pixorra's saves fail in it: NOT NULL constraint failed: vault_items.rating"},
      {"a column of the usage log Pixorra does not fill that may not be empty",
       "DROP TABLE usage_log; CREATE TABLE usage_log (id INTEGER PRIMARY KEY AUTOINCREMENT, operation TEXT NOT NULL, "
       "count INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL, cost REAL NOT NULL);",
       "Pixorra's saves fail in it: NOT NULL constraint failed: usage_log.cost"},
      {"a column Pixorra may leave empty that may not be", vault_table("caption TEXT", "caption TEXT NOT NULL"),
       "Pixorra's saves fail in it: NOT NULL constraint failed: vault_items.caption"},
      {"a column Pixorra fills made a generated one",
       vault_table("caption TEXT", "caption TEXT GENERATED ALWAYS AS (prompt) VIRTUAL"),
       "Pixorra's saves fail in it: cannot INSERT into generated column \"caption\""},
      {"the prompt declared a number", vault_table("prompt TEXT NOT NULL", "prompt INTEGER NOT NULL"),
       "an item saved in it cannot be read back: Invalid column type Integer at index: 1, name: prompt"},
      {"the usage counts declared decimals",
       usage_log_rebuilt_as("CREATE TABLE usage_log (id INTEGER PRIMARY KEY AUTOINCREMENT, operation TEXT NOT NULL, "
                            "count REAL NOT NULL DEFAULT 1, created_at TEXT NOT NULL);"),
       "the use Pixorra records in it cannot be read back: Invalid column type Real at index: 0, name: "
       "COALESCE(SUM(count), 0)"},
      {"a check on what Pixorra saves",
       "ALTER TABLE vault_items ADD COLUMN rating INTEGER CHECK (length(prompt) < 1000);",
       "its table \"vault_items\" has a CHECK constraint on \"prompt\", which can refuse Pixorra's saves"},
      {"a unique index on the creation time", "CREATE UNIQUE INDEX one_per_second ON vault_items(created_at);",
       "it holds a unique index \"one_per_second\" on \"vault_items\", which can refuse Pixorra's saves"},
      // Each save takes the default: the second favourite is refused.
      {"a partial unique index on a column left to its default",
       "ALTER TABLE vault_items ADD COLUMN slot INTEGER NOT NULL DEFAULT 1; "
       "CREATE UNIQUE INDEX one_favourite ON vault_items(slot) WHERE is_favorite = 1;",
       "it holds a unique index \"one_favourite\" on \"vault_items\", which can refuse Pixorra's saves"},
      {"a unique index on an expression", "CREATE UNIQUE INDEX one_per_prompt ON vault_items(lower(prompt));",
       "it holds a unique index \"one_per_prompt\" on \"vault_items\", which can refuse Pixorra's saves"},
      {"a unique index on the usage log", "CREATE UNIQUE INDEX one_per_time ON usage_log(created_at);",
       "it holds a unique index \"one_per_time\" on \"usage_log\", which can refuse Pixorra's saves"},
      {"a column that hides the row ids", "ALTER TABLE vault_items ADD COLUMN rowid INTEGER;",
       "its table \"vault_items\" has a column \"rowid\", which hides the row ids Pixorra's search follows"},
      {"a view in the place of Pixorra's index",
       "DROP INDEX idx_vault_created; CREATE VIEW idx_vault_created AS SELECT 1;",
       "Pixorra cannot add its own tables and indexes to it: there is already a table named idx_vault_created"},
      {"another program's virtual table in the place of Pixorra's index",
       "DROP INDEX idx_vault_created; CREATE VIRTUAL TABLE idx_vault_created USING fts4(text);",
       "Pixorra cannot add its own tables and indexes to it: there is already a table named idx_vault_created"},
      {"an index on a function Pixorra lacks", "CREATE INDEX by_shout ON vault_items(shout(prompt));",
       "Pixorra's saves fail in it: no such function: shout", true},
      {"a vault table without row ids", vault_table("format_overlay TEXT", "format_overlay TEXT", " WITHOUT ROWID"),
       "its table \"vault_items\" has no row ids (WITHOUT ROWID), which Pixorra's search follows"},
  };
}

// The recursive queries count from 0 to one below the number asked for, and their WHERE 0 < {0}
// lets 0 give no rows. Item 3725 is created at 01:02:05. Item times are distinct and valid up to
// 86400 items, beyond which the hour reaches 24. The times of uses have no hour part, so they
// repeat after 3600.
void make_vault_with_items(const std::filesystem::path& path, int items, int uses) {
  {
    // Opening creates the tables that the SQL below fills. The block ends the database's life
    // before run_sql opens its own connection to the same file.
    auto database = db::Database::open(path);
    // A failed ASSERT returns from this function only. The calling test goes on unless it checks
    // for the failure itself.
    ASSERT_TRUE(database) << database.error().display();
  }
  // In one transaction: a commit per item waits for the disk each time.
  run_sql(path,
          fmt::format(
              "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 WHERE 0 < {0} UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {0}) "
              "INSERT INTO vault_items (id, prompt, file_path, created_at) SELECT 'item-' || i, "
              "'prompt ' || i, '/media/item-' || i || '.png', "
              "printf('2025-01-01T%02d:%02d:%02d+00:00', i / 3600, i / 60 % 60, i % 60) FROM n; "
              "WITH RECURSIVE n(i) AS (SELECT 0 WHERE 0 < {1} UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {1}) "
              "INSERT INTO usage_log (operation, count, created_at) SELECT 'x_post', 1, "
              "printf('2025-01-02T00:%02d:%02d+00:00', i / 60 % 60, i % 60) FROM n; COMMIT;",
              items, uses));
}

// Works on a vault that already holds items, as sizes and counts are compared with those taken at
// the start. The items there must be older than 2030 for the order checks to hold. The item
// "saved-bare" and two uses stay behind, so a second call on the same vault fails: its id is
// taken, and the list cannot grow by two.
void expect_saves_and_reads_as_made(db::Database& database, const std::string& label) {
  SCOPED_TRACE(label);
  auto before = database.list_vault_items(std::nullopt, false);
  ASSERT_TRUE(before) << before.error().display();
  auto stats = database.get_usage_stats();
  ASSERT_TRUE(stats) << stats.error().display();

  // Texts a user types may look like numbers; the rest are in the program's own forms.
  const db::VaultItem bare{
      .id = "saved-bare", .prompt = "42", .file_path = "/media/bare.png", .created_at = "2030-01-01T00:00:00+00:00"};
  // Sets the optional fields that the bare item leaves out, so that a column lost or mixed up
  // shows in the comparison. The caption "1e3" and the tags "007" would come back as 1000.0 and 7
  // from a column that turns texts into numbers. It is dated a day after the bare item, which puts
  // it first in the list.
  const db::VaultItem full{.id = "saved-full",
                           .prompt = "cats on a roof",
                           .caption = "1e3",
                           .file_path = "/media/full.mp4",
                           .thumbnail_path = "/thumbnails/full.jpg",
                           .media_type = "video",
                           .aspect_ratio = "16:9",
                           .duration = 6,
                           .is_favorite = true,
                           .is_template = true,
                           .tags = "007",
                           .format_id = "quote-card",
                           .format_overlay = "{}",
                           .created_at = "2030-01-02T00:00:00.5+00:00"};
  for (const auto& item : {bare, full}) {
    auto saved = database.insert_vault_item(item);
    ASSERT_TRUE(saved) << saved.error().display();
  }
  // The second record meets a row with the same operation and count, so a rule that allows such a
  // row only once would show here.
  for (int i = 0; i < 2; ++i) {
    auto recorded = database.record_usage("x_post", 1);
    ASSERT_TRUE(recorded) << recorded.error().display();
  }

  auto listed = database.list_vault_items(std::nullopt, false);
  ASSERT_TRUE(listed) << listed.error().display();
  // This has to be an ASSERT, since the next two lines index the list and need at least two
  // entries.
  ASSERT_EQ(listed->size(), before->size() + 2);
  EXPECT_EQ((*listed)[0], full);
  EXPECT_EQ((*listed)[1], bare);
  // The result must be exactly one item, so the vault may hold no other that matches these words.
  // Items from make_vault_with_items have prompts such as "prompt 0".
  auto found = database.list_vault_items("cats on a roof", false);
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(*found, std::vector<db::VaultItem>{full});

  auto favourite = database.toggle_favorite(bare.id);
  ASSERT_TRUE(favourite) << favourite.error().display();
  // The toggle returns the new state. True also shows that the item was saved as no favourite,
  // even in a table whose is_favorite defaults to 1.
  EXPECT_TRUE(*favourite);
  auto deleted = database.delete_vault_item(full.id);
  ASSERT_TRUE(deleted) << deleted.error().display();
  // Deleting hands back the removed item, which must still carry its full contents.
  EXPECT_EQ(*deleted, full);
  auto after = database.list_vault_items(std::nullopt, false);
  ASSERT_TRUE(after) << after.error().display();
  ASSERT_EQ(after->size(), before->size() + 1);
  auto kept = bare;
  // With the full item gone the bare one is the newest, and the toggle must have changed this
  // field and nothing else in it.
  kept.is_favorite = true;
  EXPECT_EQ(after->front(), kept);
  auto stats_after = database.get_usage_stats();
  ASSERT_TRUE(stats_after) << stats_after.error().display();
  // Each recorded use counted 1, so two add 2 to the posts. Deleting an item must not take any use
  // away.
  EXPECT_EQ(stats_after->posts, stats->posts + 2);
}

void make_change(const std::filesystem::path& path, const VaultChange& change) {
  if (!change.uses_shout) return run_sql(path, change.sql);
  // The function shout is registered on this connection alone. Other connections to the file do
  // not know it, which is why a later save into the indexed table fails with "no such function:
  // shout".
  auto connection = db::open_connection(path);
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  // Gives its argument back unchanged. The index needs the function to exist while it is built,
  // not any particular result.
  auto shout = [](sqlite3_context* context, int, sqlite3_value** arguments) {
    sqlite3_result_value(context, arguments[0]);
  };
  // SQLite accepts only deterministic functions in an index expression, so CREATE INDEX would fail
  // without that flag. The 1 is the number of arguments, and the last two null pointers mark a
  // plain function rather than an aggregate.
  ASSERT_EQ(sqlite3_create_function(connection->get(), "shout", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, shout,
                                    nullptr, nullptr),
            SQLITE_OK);
  auto result = db::execute_batch(connection->get(), change.sql.c_str());
  ASSERT_TRUE(result.has_value()) << result.error().display();
}

void run_sql(const std::filesystem::path& path, const std::string& sql) {
  auto connection = db::open_connection(path);
  ASSERT_TRUE(connection.has_value()) << connection.error().display();
  // The text may hold several statements, as most changes above do. Should one fail, those before
  // it stay in effect unless the text opened a transaction.
  auto result = db::execute_batch(connection->get(), sql.c_str());
  ASSERT_TRUE(result.has_value()) << result.error().display();
}

}  // namespace pixorra::testing
