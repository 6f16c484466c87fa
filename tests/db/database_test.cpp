#include "db/database.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "db/database_file.h"
#include "db/schema.h"
#include "storage/file_io.h"
#include "support/bounded_wait.h"
#include "support/temp_data_home.h"
#include "support/thread_state.h"
#include "support/vault_sql.h"

namespace pixorra::db {
namespace {

using testing::kFirstReleaseVaultTable;
using testing::run_sql;
using testing::TempDir;

VaultItem make_item(std::string id, std::string created_at, std::string prompt = "a prompt") {
  VaultItem item;
  item.id = std::move(id);
  item.prompt = std::move(prompt);
  item.file_path = "/media/" + item.id + ".png";
  item.created_at = std::move(created_at);
  return item;
}

std::vector<std::string> ids_of(const std::vector<VaultItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(path_);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    db_ = std::move(*opened);
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "nested" / "vault.db";
  std::unique_ptr<Database> db_;
};

TEST_F(DatabaseTest, InsertedItemsComeBackWholeNewestFirst) {
  VaultItem full = make_item("b", "2025-01-02T00:00:00.5+00:00");
  full.caption = "caption";
  full.thumbnail_path = "/thumbs/b_thumb.jpg";
  full.media_type = "video";
  full.aspect_ratio = "16:9";
  full.duration = 4294967295u;
  full.is_favorite = true;
  full.is_template = true;
  full.tags = "edited";
  full.format_id = "quote-card";
  full.format_overlay = R"({"topText":"x"})";
  ASSERT_TRUE(db_->insert_vault_item(make_item("a", "2025-01-02T00:00:00+00:00")));
  ASSERT_TRUE(db_->insert_vault_item(full));
  ASSERT_TRUE(db_->insert_vault_item(make_item("c", "2024-12-31T23:59:59+00:00")));

  auto items = db_->list_vault_items(std::nullopt, false);
  ASSERT_TRUE(items.has_value()) << items.error().display();
  EXPECT_EQ(ids_of(*items), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(items->front(), full);
}

TEST_F(DatabaseTest, DuplicateIdFailsAndKeepsTheStoredItem) {
  ASSERT_TRUE(db_->insert_vault_item(make_item("same", "2025-01-01T00:00:00+00:00", "first")));
  auto second = db_->insert_vault_item(make_item("same", "2025-01-02T00:00:00+00:00", "second"));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), ErrorKind::Database);
  auto items = db_->list_vault_items(std::nullopt, false).value();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].prompt, "first");
}

TEST_F(DatabaseTest, SearchAndFavouriteFilters) {
  auto add = [&](std::string id, std::string created, std::string prompt, std::optional<std::string> caption,
                 std::optional<std::string> tags, bool favorite) {
    auto item = make_item(std::move(id), std::move(created), std::move(prompt));
    item.caption = std::move(caption);
    item.tags = std::move(tags);
    item.is_favorite = favorite;
    ASSERT_TRUE(db_->insert_vault_item(item));
  };
  add("cat", "2025-01-05T00:00:00+00:00", "a cat on a mat", std::nullopt, std::nullopt, true);
  add("dog", "2025-01-04T00:00:00+00:00", "a dog", "Running DOG", std::nullopt, false);
  add("edit", "2025-01-03T00:00:00+00:00", "unrelated", std::nullopt, "edited", false);
  add("pct", "2025-01-02T00:00:00+00:00", "100% sure", std::nullopt, "format:quote-card", true);

  struct Case {
    std::optional<std::string> search;
    bool favorites_only;
    std::vector<std::string> expected;
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, false, {"cat", "dog", "edit", "pct"}},
           {"", false, {"cat", "dog", "edit", "pct"}},  // an empty search matches everything
           {std::nullopt, true, {"cat", "pct"}},
           {"CAT", false, {"cat"}},    // ASCII case ignored
           {"dog", false, {"dog"}},    // caption matches too
           {"edit", false, {"edit"}},  // tags match even when the prompt misses
           {"c%t", false, {"cat"}},    // "%" is a wildcard
           {"d_g", false, {"dog"}},    // "_" is a wildcard
           {"format:", true, {"pct"}},
           {"a", true, {"cat", "pct"}},  // both filters apply together
           {"dog", true, {}},
           {"nothing like it", false, {}},
       }) {
    auto items = db_->list_vault_items(c.search, c.favorites_only);
    ASSERT_TRUE(items.has_value()) << items.error().display();
    EXPECT_EQ(ids_of(*items), c.expected) << (c.search ? *c.search : "<none>") << " " << c.favorites_only;
  }
}

TEST_F(DatabaseTest, SearchTextIsAParameterNotSql) {
  ASSERT_TRUE(db_->insert_vault_item(make_item("a", "2025-01-01T00:00:00+00:00", "it's")));
  auto items = db_->list_vault_items("' OR 1=1; DROP TABLE vault_items; --", false);
  ASSERT_TRUE(items.has_value());
  EXPECT_TRUE(items->empty());
  EXPECT_EQ(db_->list_vault_items("it's", false).value().size(), 1u);
}

TEST_F(DatabaseTest, RowsThatDoNotReadFailTheWholeList) {
  ASSERT_TRUE(db_->insert_vault_item(make_item("good", "2025-01-01T00:00:00+00:00")));
  db_.reset();
  struct Case {
    const char* name;
    const char* sql;
  };
  for (const auto& c : {
           Case{"negative duration", "UPDATE vault_items SET duration = -1"},
           Case{"duration above 32 bits", "UPDATE vault_items SET duration = 4294967296"},
           Case{"blob file path", "UPDATE vault_items SET file_path = x'2f66'"},
           Case{"real favourite", "UPDATE vault_items SET is_favorite = 0.5"},
           Case{"blob caption", "UPDATE vault_items SET caption = x'00ff'"},
           Case{"invalid UTF-8", "UPDATE vault_items SET prompt = CAST(x'ff' AS TEXT)"},
       }) {
    run_sql(path_, "DELETE FROM vault_items");
    run_sql(path_, "INSERT INTO vault_items (id, prompt, file_path, created_at) VALUES ('bad', 'p', '/f', '2025')");
    run_sql(path_, c.sql);
    auto db = Database::open(path_).value();
    auto items = db->list_vault_items(std::nullopt, false);
    ASSERT_FALSE(items.has_value()) << c.name;
    EXPECT_EQ(items.error().kind(), ErrorKind::Database) << c.name;
    // The unreadable row can still be deleted, answering no item.
    auto deleted = db->delete_vault_item("bad");
    ASSERT_TRUE(deleted.has_value()) << c.name;
    EXPECT_FALSE(deleted->has_value()) << c.name;
    EXPECT_TRUE(db->list_vault_items(std::nullopt, false).value().empty()) << c.name;
  }
}

TEST_F(DatabaseTest, DeleteAnswersTheRowAsItWas) {
  auto item = make_item("x", "2025-01-01T00:00:00+00:00");
  item.thumbnail_path = "/thumbs/x_thumb.jpg";
  ASSERT_TRUE(db_->insert_vault_item(item));
  ASSERT_TRUE(db_->insert_vault_item(make_item("y", "2025-01-01T00:00:00+00:00")));

  auto missing = db_->delete_vault_item("nobody");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  EXPECT_EQ(db_->list_vault_items(std::nullopt, false).value().size(), 2u);

  auto deleted = db_->delete_vault_item("x");
  ASSERT_TRUE(deleted.has_value());
  ASSERT_TRUE(deleted->has_value());
  EXPECT_EQ(**deleted, item);
  EXPECT_EQ(ids_of(db_->list_vault_items(std::nullopt, false).value()), std::vector<std::string>{"y"});
}

TEST_F(DatabaseTest, ToggleFlipsAndUnknownIdsFail) {
  ASSERT_TRUE(db_->insert_vault_item(make_item("x", "2025-01-01T00:00:00+00:00")));
  EXPECT_EQ(db_->toggle_favorite("x").value(), true);
  EXPECT_EQ(db_->list_vault_items(std::nullopt, true).value().size(), 1u);
  EXPECT_EQ(db_->toggle_favorite("x").value(), false);
  EXPECT_TRUE(db_->list_vault_items(std::nullopt, true).value().empty());

  auto unknown = db_->toggle_favorite("nobody");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().display(), "Database error: Query returned no rows");
}

TEST(DatabaseOpen, MigratesAnOlderSchemaKeepingRows) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  run_sql(path,
          std::string(kFirstReleaseVaultTable) +
              "INSERT INTO vault_items (id, prompt, file_path, created_at) VALUES ('old', 'kept', '/f.png', '2024');");

  auto columns = [&] {
    auto connection = open_connection(path).value();
    auto statement = Statement::prepare(connection.get(), "PRAGMA table_info(vault_items)").value();
    std::vector<std::string> names;
    while (statement.step().value()) names.push_back(statement.text(1).value());
    return names;
  };
  for (int round = 0; round < 2; ++round) {
    auto db = Database::open(path);
    ASSERT_TRUE(db.has_value()) << db.error().display();
    auto items = (*db)->list_vault_items(std::nullopt, false).value();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].prompt, "kept");
    EXPECT_FALSE(items[0].duration.has_value());
    db->reset();
    auto names = columns();
    ASSERT_EQ(names.size(), 14u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"duration", "format_id", "format_overlay"}));
  }
  auto connection = open_connection(path).value();
  EXPECT_TRUE(schema::column_exists(connection.get(), "vault_items", "format_id").value());
  // Names are SQLite's: their letter case does not count.
  EXPECT_TRUE(schema::column_exists(connection.get(), "vault_items", "FORMAT_ID").value());
  EXPECT_TRUE(schema::column_exists(connection.get(), "usage_log", "count").value());
}

TEST(DatabaseOpen, RefusesWhatIsNotADatabase) {
  TempDir dir;
  ASSERT_TRUE(storage::write_file(dir.path() / "vault.db", std::string(4096, 'x')));
  auto db = Database::open(dir.path() / "vault.db");
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().kind(), ErrorKind::Database);

  ASSERT_TRUE(storage::write_file(dir.path() / "file", "x"));
  auto under_file = Database::open(dir.path() / "file" / "vault.db");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error().kind(), ErrorKind::Io);
}

// A vault with enough rows to span several pages, written in one transaction.
void fill_vault(const std::filesystem::path& path, int items) {
  ASSERT_TRUE(Database::open(path).has_value());
  auto sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(items) +
      ") INSERT INTO vault_items (id, prompt, file_path, created_at) SELECT 'item-' || i, printf('%.500c', 'p'), "
      "'/f.png', '2025-01-01T00:00:00+00:00' FROM n;";
  run_sql(path, sql.c_str());
}

std::size_t count_items(const std::filesystem::path& path) {
  auto db = Database::open(path);
  if (!db) return 0;
  return (*db)->list_vault_items(std::nullopt, false).value_or(std::vector<VaultItem>{}).size();
}

TEST(DatabaseCheckFile, RefusesWhatCannotServeAsTheVaultAndChangesNothing) {
  TempDir dir;
  auto damaged = dir.path() / "damaged.db";
  fill_vault(damaged, 300);
  {
    // Page 2 zeroed, as a torn write would leave it.
    std::string bytes = storage::read_file(damaged).value();
    ASSERT_GT(bytes.size(), 3 * 4096u);
    std::fill(bytes.begin() + 4096, bytes.begin() + 8192, '\0');
    ASSERT_TRUE(storage::write_file(damaged, bytes));
  }
  auto other = dir.path() / "other.db";
  run_sql(other, "CREATE TABLE notes (text TEXT);");

  struct Case {
    const char* name;
    std::filesystem::path path;
  };
  ASSERT_TRUE(storage::write_file(dir.path() / "empty.db", ""));
  ASSERT_TRUE(storage::write_file(dir.path() / "text.db", std::string(4096, 'x')));
  for (const auto& c : {Case{"empty", dir.path() / "empty.db"}, Case{"text", dir.path() / "text.db"},
                        Case{"another program's database", other}, Case{"damaged vault", damaged}}) {
    auto before = storage::read_file(c.path).value();
    auto checked = Database::check_file(c.path);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().kind(), ErrorKind::Database) << c.name;
    EXPECT_EQ(storage::read_file(c.path).value(), before) << c.name;
  }

  auto vault = dir.path() / "vault.db";
  fill_vault(vault, 3);
  auto checked = Database::check_file(vault);
  EXPECT_TRUE(checked.has_value()) << checked.error().display();
}

// What this and every earlier version made still passes, whatever the spacing
// and letter case its statements were written in: the first release's table
// before any, some or all of the column migrations, without the search index.
TEST(DatabaseCheckFile, AcceptsTheVaultsOfThisAndEarlierVersions) {
  TempDir dir;
  const std::string first_release = std::string(kFirstReleaseVaultTable) +
                                    "create table usage_log (id integer primary key autoincrement, operation text "
                                    "not null, count integer not null default 1, created_at text not null);"
                                    "CREATE INDEX idx_vault_created ON vault_items(created_at DESC);"
                                    "CREATE  INDEX  idx_vault_favorite  ON vault_items ( is_favorite );"
                                    "INSERT INTO vault_items (id, prompt, file_path, created_at) "
                                    "VALUES ('old', 'kept', '/f.png', '2024');"
                                    "INSERT INTO usage_log (operation, created_at) VALUES ('x_post', '2024');";
  const std::vector<std::string> migrations = {"ALTER TABLE vault_items ADD COLUMN duration INTEGER;",
                                               "ALTER TABLE vault_items ADD COLUMN format_id TEXT;",
                                               "ALTER TABLE vault_items ADD COLUMN format_overlay TEXT;"};
  for (std::size_t done = 0; done <= migrations.size(); ++done) {
    auto path = dir.path() / ("first-release-" + std::to_string(done) + ".db");
    std::string sql = first_release;
    for (std::size_t i = 0; i < done; ++i) sql += migrations[i];
    run_sql(path, sql);
    auto checked = Database::check_file(path);
    EXPECT_TRUE(checked.has_value()) << done << " migrations: " << checked.error().display();
    EXPECT_EQ(count_items(path), 1u) << done;
  }
  auto current = dir.path() / "current.db";
  fill_vault(current, 3);
  ASSERT_TRUE(Database::open(current).value()->record_usage("x_post", 1));
  auto checked = Database::check_file(current);
  EXPECT_TRUE(checked.has_value()) << checked.error().display();
}

// In WAL mode committed rows stay in "-wal" until a checkpoint: a copy of the
// file alone loses them, a snapshot keeps them.
TEST(DatabaseSnapshot, HoldsTheRowsStillInTheWriteAheadLog) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  run_sql(path, "PRAGMA journal_mode=WAL;");
  auto live = Database::open(path).value();
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(live->insert_vault_item(make_item(std::to_string(i), "2025-01-01T00:00:00+00:00")));
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "vault.db-wal"));

  std::filesystem::copy_file(path, dir.path() / "copied.db");
  EXPECT_LT(count_items(dir.path() / "copied.db"), 8u);  // what a file copy keeps

  auto snapshot = snapshot_file(path);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().display();
  ASSERT_TRUE(storage::write_file(dir.path() / "snapshot.db", *snapshot));
  EXPECT_EQ(count_items(dir.path() / "snapshot.db"), 8u);
  EXPECT_EQ(live->list_vault_items(std::nullopt, false).value().size(), 8u);

  auto missing = snapshot_file(dir.path() / "missing.db");
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));
}

TEST_F(DatabaseTest, UsageStatsSumEachOperation) {
  auto stats = db_->get_usage_stats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(*stats, UsageStats{});

  ASSERT_TRUE(db_->record_usage("image_generation", 4));
  ASSERT_TRUE(db_->record_usage("image_edit", 1));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(db_->record_usage("video_generation", 1));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db_->record_usage("caption_generation", 1));
  ASSERT_TRUE(db_->record_usage("x_post", 1));
  ASSERT_TRUE(db_->record_usage("x_post", 1));
  ASSERT_TRUE(db_->record_usage("something_else", 9));

  stats = db_->get_usage_stats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->image_generations, 4u);
  EXPECT_EQ(stats->image_edits, 1u);
  EXPECT_EQ(stats->video_generations, 2u);
  EXPECT_EQ(stats->captions, 3u);
  EXPECT_EQ(stats->posts, 2u);
  EXPECT_NEAR(stats->estimated_cost_usd, 0.403, 1e-12);
  EXPECT_EQ(json::to_json_text(*stats),
            R"({"imageGenerations":4,"imageEdits":1,"videoGenerations":2,"captions":3,"posts":2,)"
            R"("estimatedCostUsd":0.403})");
}

TEST_F(DatabaseTest, UsageRowsCarryAStoredTime) {
  ASSERT_TRUE(db_->record_usage("x_post", 1));
  db_.reset();
  auto connection = open_connection(path_).value();
  auto statement = Statement::prepare(connection.get(), "SELECT operation, count, created_at FROM usage_log").value();
  ASSERT_TRUE(statement.step().value());
  EXPECT_EQ(statement.text(0).value(), "x_post");
  EXPECT_EQ(statement.integer(1).value(), 1);
  EXPECT_TRUE(statement.text(2).value().ends_with("+00:00")) << statement.text(2).value();
}

TEST_F(DatabaseTest, HugeUsageSumsDoNotWrapRound) {
  db_.reset();
  run_sql(path_,
          "INSERT INTO usage_log (operation, count, created_at) VALUES ('image_generation', 4294967296, 't'),"
          "('image_edit', 5, 't')");
  auto stats = Database::open(path_).value()->get_usage_stats().value();
  EXPECT_EQ(stats.image_generations, 4294967295u);
  EXPECT_EQ(stats.image_edits, 5u);
  EXPECT_NEAR(stats.estimated_cost_usd, 4294967296.0 * 0.02 + 5 * 0.02, 1e-3);
}

TEST_F(DatabaseTest, UsageSumOverflowIsADatabaseError) {
  db_.reset();
  run_sql(path_,
          "INSERT INTO usage_log (operation, count, created_at) VALUES ('x_post', 9223372036854775807, 't'),"
          "('x_post', 1, 't')");
  auto stats = Database::open(path_).value()->get_usage_stats();
  ASSERT_FALSE(stats.has_value());
  EXPECT_EQ(stats.error().kind(), ErrorKind::Database);
}

TEST_F(DatabaseTest, ConnectionClosedProcedureSeesTheFileAndTheDatabaseReopens) {
  ASSERT_TRUE(db_->insert_vault_item(make_item("before", "2025-01-01T00:00:00+00:00")));
  // The procedure replaces the file with another vault holding a different item.
  auto other = dir_.path() / "other.db";
  {
    auto replacement = Database::open(other).value();
    ASSERT_TRUE(replacement->insert_vault_item(make_item("restored", "2025-01-01T00:00:00+00:00")));
  }
  auto result = db_->with_connection_closed([&]() -> Result<void> {
    std::filesystem::copy_file(other, path_, std::filesystem::copy_options::overwrite_existing);
    return {};
  });
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(ids_of(db_->list_vault_items(std::nullopt, false).value()), std::vector<std::string>{"restored"});

  // A failing procedure answers its own failure and the database still works.
  auto failed = db_->with_connection_closed([]() -> Result<void> { return fail(AppError::zip("broken")); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "Zip error: broken");
  EXPECT_TRUE(db_->list_vault_items(std::nullopt, false).has_value());
}

TEST_F(DatabaseTest, FailedReopeningLeavesNoConnection) {
  auto result =
      db_->with_connection_closed([&]() -> Result<void> { return storage::write_file(path_, std::string(4096, 'x')); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Database);
  for (const auto& search : {std::optional<std::string>(), std::optional<std::string>("zebra")}) {
    auto later = db_->list_vault_items(search, false);
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().kind(), ErrorKind::Database);
  }
}

TEST_F(DatabaseTest, ExceptionInsideTheLockPoisonsIt) {
  auto thrown = db_->with_lock_held([]() -> Result<void> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown.has_value());
  for (auto error : {db_->list_vault_items(std::nullopt, false).error(), db_->record_usage("x_post", 1).error(),
                     db_->with_lock_held([] { return Result<void>{}; }).error()}) {
    EXPECT_EQ(error.display(), "poisoned lock: another task failed inside");
  }
}

TEST_F(DatabaseTest, LockHeldProcedureKeepsOtherOperationsWaiting) {
  std::atomic<bool> inserted = false;
  std::atomic<pid_t> writer_id = 0;
  std::future<void> writer;
  bool waited = false, inserted_while_held = true;
  ASSERT_TRUE(db_->with_lock_held([&]() -> Result<void> {
    writer = std::async(std::launch::async, [&] {
      writer_id = testing::current_thread_id();
      EXPECT_TRUE(db_->insert_vault_item(make_item("w", "2025-01-01T00:00:00+00:00")));
      inserted = true;
    });
    EXPECT_TRUE(testing::eventually([&] { return writer_id != 0; })) << "the writer never started";
    // Unless the lock stops it, the insert finishes rather than sleeps.
    waited = testing::wait_until_blocked(writer_id);
    inserted_while_held = inserted;
    return {};
  }));
  testing::get_within(writer, "the insert after the lock");
  EXPECT_TRUE(waited);
  EXPECT_FALSE(inserted_while_held);
  EXPECT_TRUE(inserted);
}

TEST_F(DatabaseTest, ConcurrentInsertsListsAndTogglesStayConsistent) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 50;
  std::vector<std::future<void>> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::async(std::launch::async, [&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto id = std::to_string(t) + "-" + std::to_string(i);
        if (!db_->insert_vault_item(make_item(id, "2025-01-01T00:00:00+00:00"))) ++failures;
        if (!db_->toggle_favorite(id).value_or(false)) ++failures;
        if (!db_->record_usage("x_post", 1)) ++failures;
        auto listed = db_->list_vault_items(std::nullopt, i % 2 == 0);
        if (!listed || listed->empty()) ++failures;
      }
    }));
  }
  for (auto& thread : threads) testing::get_within(thread, "a thread's inserts");
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(db_->list_vault_items(std::nullopt, true).value().size(), std::size_t{kThreads * kPerThread});
  EXPECT_EQ(db_->get_usage_stats().value().posts, std::uint32_t{kThreads * kPerThread});
}

TEST_F(DatabaseTest, ListingAsJsonTextIsTheJsonOfTheListedItems) {
  auto odd = make_item("odd", "2025-01-02T00:00:00+00:00", "quote \" backslash \\ tab \t nl \n bell \x07 del \x7f");
  odd.caption = std::string("nul \0 inside, é, 🦓, \u2028", 27);
  odd.thumbnail_path = "/thumbs/odd_thumb.jpg";
  odd.media_type = "video";
  odd.duration = 4294967295u;
  odd.is_favorite = true;
  odd.is_template = true;
  odd.tags = "edited";
  odd.format_id = "quote-card";
  odd.format_overlay = R"({"topText":"x \"y\""})";
  ASSERT_TRUE(db_->insert_vault_item(odd));
  auto plain = make_item("plain", "2025-01-01T00:00:00+00:00");
  plain.duration = 0;
  ASSERT_TRUE(db_->insert_vault_item(plain));

  for (const auto& [search, favorites_only] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, false}, {std::nullopt, true}, {"quote", false}, {"nothing", false}}) {
    auto items = db_->list_vault_items(search, favorites_only);
    auto text = db_->list_vault_items_json(search, favorites_only);
    ASSERT_TRUE(items.has_value() && text.has_value());
    EXPECT_EQ(text->text, json::to_json_text(*items)) << (search ? *search : "<none>") << " " << favorites_only;
  }

  // A row that does not read fails the JSON listing as it fails the list.
  db_.reset();
  run_sql(path_, "UPDATE vault_items SET duration = -1 WHERE id = 'plain'");
  auto failed = Database::open(path_).value()->list_vault_items_json(std::nullopt, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Database);
}

// Listings of megabytes, written into room made ahead or grown as they are
// written, are the JSON of their items, escapes included.
TEST_F(DatabaseTest, ListingsOfMegabytesAreTheJsonOfTheirItems) {
  auto add_rows = [&](int from, int to) {
    run_sql(path_, fmt::format("WITH RECURSIVE n(i) AS (SELECT {} UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                               "INSERT INTO vault_items (id, prompt, caption, file_path, created_at) SELECT "
                               "'id-' || i, 'say \"' || i || '\"' || char(10, 9, 1) || 'é🦓 ' || "
                               "replace(hex(zeroblob(600)), '00', 'ab'), CASE WHEN i % 3 = 0 THEN 'c\\' || i END, "
                               "'/media/' || i || '.png', printf('2025-01-01T00:00:%06d+00:00', i) FROM n",
                               from, to));
  };
  auto expect_json_of_items = [&](const std::optional<std::string>& search, std::size_t count) {
    auto items = db_->list_vault_items(search, false);
    auto text = db_->list_vault_items_json(search, false);
    ASSERT_TRUE(items.has_value() && text.has_value());
    EXPECT_EQ(items->size(), count);
    EXPECT_EQ(text->text, json::to_json_text(*items)) << (search ? *search : "<none>");
  };
  add_rows(1, 3000);
  expect_json_of_items(std::nullopt, 3000);  // about 4 MB, grown as it is written
  expect_json_of_items(std::nullopt, 3000);  // into the room its last answer took
  add_rows(3001, 8000);
  expect_json_of_items(std::nullopt, 8000);  // beyond that room
  expect_json_of_items("c\\", 2666);
}

// Pages of every listing join up into that listing, in creation order with
// ties kept in insertion order, and each page counts the whole listing; this
// holds on the plain scan, the favourites' sort, the search index and a media
// type alike.
TEST_F(DatabaseTest, PagesJoinUpIntoTheListingAndCountIt) {
  constexpr int kItems = 41;
  std::vector<std::string> inserted;
  for (int i = 0; i < kItems; ++i) {
    // Every three items share a creation time; one in ten is about a zebra.
    auto item = make_item(fmt::format("i{:02}", i), fmt::format("2025-01-01T00:{:02}:00+00:00", i / 3),
                          i % 10 == 4 ? "a zebra" : "a cat");
    item.is_favorite = i % 2 == 0;
    if (i % 7 == 0) item.caption = "50% off";
    if (i % 4 == 1) item.media_type = "video";
    ASSERT_TRUE(db_->insert_vault_item(item));
    inserted.push_back(item.id);
  }
  // Newest first, ties in insertion order.
  auto expected_ids = [&](const std::optional<std::string>& search, bool favorites_only,
                          const std::optional<std::string>& media_type) {
    auto listed = db_->list_vault_items(search, favorites_only).value();
    std::set<std::string> kept;
    for (const auto& item : listed) {
      if (!media_type || item.media_type == *media_type) kept.insert(item.id);
    }
    std::vector<std::string> ids;
    for (int time = kItems / 3; time >= 0; --time) {
      for (int i = time * 3; i < std::min(kItems, time * 3 + 3); ++i) {
        if (kept.contains(inserted[i])) ids.push_back(inserted[i]);
      }
    }
    return ids;
  };

  struct Case {
    std::optional<std::string> search;
    bool favorites_only;
    std::optional<std::string> media_type;
  };
  for (const auto& [search, favorites_only, media_type] : std::vector<Case>{{std::nullopt, false, std::nullopt},
                                                                            {std::nullopt, true, std::nullopt},
                                                                            {"zebra", false, std::nullopt},
                                                                            {"zebra", true, std::nullopt},
                                                                            {"cat", false, std::nullopt},
                                                                            {"0%", false, std::nullopt},
                                                                            {"", false, std::nullopt},
                                                                            {"nothing", false, std::nullopt},
                                                                            {std::nullopt, false, "video"},
                                                                            {std::nullopt, false, "image"},
                                                                            {std::nullopt, true, "video"},
                                                                            {"cat", false, "video"},
                                                                            {"zebra", false, "video"}}) {
    auto expected = expected_ids(search, favorites_only, media_type);
    std::string label = (search ? '"' + *search + '"' : "<none>") + (favorites_only ? " favourites" : "") +
                        (media_type ? " " + *media_type : "");
    if (media_type) {
      // The whole listing narrowed the same way.
      auto whole =
          json::parse_keep_duplicates(db_->list_vault_items_json(search, favorites_only, *media_type).value().text)
              .value();
      std::vector<std::string> ids;
      for (const auto& item : whole) ids.push_back(item["id"].get<std::string>());
      EXPECT_EQ(ids, expected) << label;
    }
    for (std::uint32_t limit : {1u, 4u, 40u, 100u}) {
      std::vector<std::string> joined;
      for (std::uint32_t offset = 0; offset < expected.size() + limit; offset += limit) {
        auto text = db_->list_vault_page_json(search, favorites_only, {offset, limit}, media_type);
        ASSERT_TRUE(text.has_value()) << text.error().display();
        auto page = json::parse_keep_duplicates(text->text).value();
        ASSERT_EQ(page["total"], expected.size()) << label;
        ASSERT_LE(page["items"].size(), limit);
        for (const auto& item : page["items"]) joined.push_back(item["id"].get<std::string>());
      }
      EXPECT_EQ(joined, expected) << label << " in pages of " << limit;
    }
  }

  // An item's JSON is the same in a page as in the whole listing.
  auto whole = json::parse_keep_duplicates(db_->list_vault_items_json(std::nullopt, false).value().text).value();
  auto page = json::parse_keep_duplicates(db_->list_vault_page_json(std::nullopt, false, {3, 2}).value().text).value();
  EXPECT_EQ(json::dump_compact(page["items"]), json::dump_compact(json::Json::array({whole[3], whole[4]})));
}

// A listing's size is counted once for its pages, and counted again after any
// change to the vault: through this database, through another connection, or
// by a restore that puts another file in place.
TEST_F(DatabaseTest, APagesTotalFollowsEveryChangeToTheVault) {
  for (int i = 0; i < 5; ++i) {
    auto item = make_item(fmt::format("c{}", i), fmt::format("2025-01-01T00:00:0{}+00:00", i), "a cat");
    item.is_favorite = i % 2 == 0;
    ASSERT_TRUE(db_->insert_vault_item(item));
  }
  auto total = [&](const std::optional<std::string>& search, bool favorites_only) -> std::int64_t {
    auto text = db_->list_vault_page_json(search, favorites_only, {0, 2});
    if (!text) return -1;
    return json::parse_keep_duplicates(text->text).value()["total"].get<std::int64_t>();
  };
  struct Step {
    const char* name;
    std::optional<std::string> search;
    bool favorites_only;
    std::function<void()> change;
    std::int64_t before, after;
  };
  const Step steps[] = {
      {"an insert", "cat", false,
       [&] { ASSERT_TRUE(db_->insert_vault_item(make_item("c5", "2025-01-02T00:00:00+00:00", "a cat"))); }, 5, 6},
      {"a favourite toggled", std::nullopt, true, [&] { ASSERT_TRUE(db_->toggle_favorite("c1")); }, 3, 4},
      {"a delete", std::nullopt, false, [&] { ASSERT_TRUE(db_->delete_vault_item("c0")); }, 6, 5},
      {"another connection's insert", std::nullopt, true,
       [&] {
         run_sql(path_,
                 "INSERT INTO vault_items (id, prompt, file_path, created_at, is_favorite) "
                 "VALUES ('d', 'a dog', '/m/d.png', '2025-01-03T00:00:00+00:00', 1)");
       },
       3, 4},
      {"a usage record", "cat", false, [&] { ASSERT_TRUE(db_->record_usage("x_post", 1)); }, 5, 5},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(total(step.search, step.favorites_only), step.before) << "before " << step.name;
    step.change();
    // Asked for twice: the second time takes the size counted the first.
    EXPECT_EQ(total(step.search, step.favorites_only), step.after) << "after " << step.name;
    EXPECT_EQ(total(step.search, step.favorites_only), step.after) << "after " << step.name;
  }

  // A restore puts another file in place under a new connection, which may
  // read the same version numbers as the last one did (neither changed a row).
  db_ = Database::open(path_).value();
  EXPECT_EQ(total("cat", false), 5);
  ASSERT_TRUE(db_->with_connection_closed([&]() -> Result<void> {
    std::filesystem::remove(path_);
    auto other = Database::open(path_);
    if (!other) return fail(other.error());
    return (*other)->insert_vault_item(make_item("r", "2025-01-01T00:00:00+00:00", "a cat"));
  }));
  EXPECT_EQ(total("cat", false), 1);
}

TEST_F(DatabaseTest, APageFailsOnARowItCannotReadAndNotOnOthers) {
  ASSERT_TRUE(db_->insert_vault_item(make_item("new", "2025-01-02T00:00:00+00:00")));
  ASSERT_TRUE(db_->insert_vault_item(make_item("old", "2025-01-01T00:00:00+00:00")));
  db_.reset();
  run_sql(path_, "UPDATE vault_items SET duration = -1 WHERE id = 'old'");
  db_ = Database::open(path_).value();
  EXPECT_TRUE(db_->list_vault_page_json(std::nullopt, false, {0, 1}).has_value());
  auto failed = db_->list_vault_page_json(std::nullopt, false, {1, 1});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Database);
}

// The JSON listing and its pages read in a transaction of their own. Whether
// they answer or fail part-way, that transaction is over when they return: what
// is written next is committed at once, as another connection sees.
TEST_F(DatabaseTest, JsonListingEndsItsReadTransactionOnEveryPath) {
  auto good = make_item("good", "2025-01-02T00:00:00+00:00", "a zebra crossing");
  good.is_favorite = true;
  ASSERT_TRUE(db_->insert_vault_item(good));
  ASSERT_TRUE(db_->insert_vault_item(make_item("bad", "2025-01-01T00:00:00+00:00", "a zebra crossing")));
  run_sql(path_, "UPDATE vault_items SET duration = -1 WHERE id = 'bad'");

  struct Case {
    std::optional<std::string> search;
    bool favorites_only;
    std::optional<ListingPage> page;
    bool answers;
  };
  const Case cases[] = {{std::nullopt, false, std::nullopt, false},
                        {"zebra", false, std::nullopt, false},
                        {std::nullopt, true, std::nullopt, true},
                        {std::nullopt, false, ListingPage{1, 1}, false},
                        {"zebra", false, ListingPage{0, 1}, true}};
  int written = 0;
  for (const auto& c : cases) {
    auto answer = c.page ? db_->list_vault_page_json(c.search, c.favorites_only, *c.page)
                         : db_->list_vault_items_json(c.search, c.favorites_only);
    EXPECT_EQ(answer.has_value(), c.answers);
    auto id = "next-" + std::to_string(++written);
    // Older than both, so that the pages above keep their rows.
    ASSERT_TRUE(db_->insert_vault_item(make_item(id, "2024-12-31T00:00:00+00:00")));
    auto other = open_connection_read_only(path_).value();
    auto seen = Statement::prepare(other.get(), "SELECT count(*) FROM vault_items WHERE id = ?1").value();
    ASSERT_TRUE(seen.bind(1, std::string_view(id)));
    ASSERT_TRUE(seen.step().value());
    EXPECT_EQ(seen.integer(0).value(), 1) << id;
  }
}

TEST(VaultItemJson, WritesEveryKeyInOrderWithNulls) {
  auto item = make_item("id1", "2025-01-01T00:00:00+00:00");
  item.duration = 7;
  EXPECT_EQ(json::to_json_text(item),
            R"({"id":"id1","prompt":"a prompt","caption":null,"filePath":"/media/id1.png","thumbnailPath":null,)"
            R"("mediaType":"image","aspectRatio":null,"duration":7,"isFavorite":false,"isTemplate":false,)"
            R"("tags":null,"formatId":null,"formatOverlay":null,"createdAt":"2025-01-01T00:00:00+00:00"})");
}

}  // namespace
}  // namespace pixorra::db
