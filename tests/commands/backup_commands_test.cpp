/*
 * These tests run vault backup, restore and folder-reveal commands by name, with JSON arguments
 * and a real database in a temporary data home. The fixture registers the commands on one
 * dispatcher, and the tests compare replies with the stored items, the error texts or what the
 * opener was given. State, caller and commands share one AppState, so a test can inspect or
 * replace its parts between calls.
 */
#include "commands/backup_commands.h"

#include <gtest/gtest.h>

#include "commands/vault_commands.h"
#include "db/database.h"
#include "platform/opener.h"
#include "storage/file_io.h"
#include "support/temp_data_home.h"
#include "support/text_command_caller.h"

namespace pixorra::commands {
namespace {

using json::Json;
namespace fs = std::filesystem;

class BackupCommandsTest : public ::testing::Test {
 protected:
  // caller_ already holds the shared state_ when this body fills in db and opener, so both must be
  // set before the first call and not before registration.
  BackupCommandsTest() {
    state_->db = db::Database::open(home_.data_dir() / "vault.db").value();
    state_->opener = platform::system_opener();
    register_backup_commands(caller_.dispatcher());
    register_vault_commands(caller_.dispatcher());
  }

  Json save(const std::string& prompt) {
    auto request = Json{{"prompt", prompt}, {"filePath", "/nowhere.png"}, {"isFavorite", false}};
    return caller_.call_json("save_to_vault", json::dump_compact(Json{{"request", request}}));
  }

  // Declared first and so destroyed last: the database inside state_ lives under this directory.
  testing::TempDataHome home_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  testing::TextCommandCaller caller_{state_};
};

TEST_F(BackupCommandsTest, ExportThenImportRestoresTheListedItems) {
  auto kept = save("kept");
  // The test does not create the exports directory, and the file name contains a space.
  auto archive = (home_.root() / "exports" / "vault backup.zip").string();
  auto exported = caller_.call("export_vault_backup_cmd", json::dump_compact(Json{{"destinationPath", archive}}));
  EXPECT_TRUE(exported.ok) << exported.json;
  EXPECT_EQ(exported.json, "null");

  save("added later");
  EXPECT_EQ(caller_.call_json("list_vault_items", R"({"favoritesOnly":false})").size(), 2u);
  auto imported = caller_.call("import_vault_backup_cmd", json::dump_compact(Json{{"sourcePath", archive}}));
  EXPECT_TRUE(imported.ok) << imported.json;
  EXPECT_EQ(imported.json, "null");
  // Import replaces the items and does not merge them: two were listed before it, and just the one
  // present at export remains.
  EXPECT_EQ(caller_.call_json("list_vault_items", R"({"favoritesOnly":false})"), Json::array({kept}));
}

TEST_F(BackupCommandsTest, FailuresReachTheCallerAsTheirTexts) {
  auto missing = (home_.root() / "missing.zip").string();
  auto imported = caller_.call("import_vault_backup_cmd", json::dump_compact(Json{{"sourcePath", missing}}));
  EXPECT_FALSE(imported.ok);
  EXPECT_EQ(imported.json, json::dump_compact(Json("Backup not found: " + missing)));

  // Exporting onto the open database file must be refused, and the query below shows the database
  // still answers afterwards.
  auto live = (home_.data_dir() / "vault.db").string();
  auto exported = caller_.call("export_vault_backup_cmd", json::dump_compact(Json{{"destinationPath", live}}));
  EXPECT_FALSE(exported.ok);
  EXPECT_TRUE(state_->db->list_vault_items(std::nullopt, false).has_value());

  EXPECT_FALSE(caller_.call("export_vault_backup_cmd", "{}").ok);
}

TEST_F(BackupCommandsTest, RevealRunsTheOpener) {
  testing::TempDir bin;
  auto log = bin.path() / "calls.txt";
  // The script ends each argument with a bar, so a single path logs as "path|" and a second
  // argument would show up after it.
  ASSERT_TRUE(
      storage::write_file(bin.path() / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + log.string() + "'\n"));
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
  testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  auto reply = caller_.call("reveal_vault_data_folder");
  EXPECT_TRUE(reply.ok) << reply.json;
  // The log is read without waiting, so the script must have finished writing by the time the
  // reply arrives.
  EXPECT_EQ(storage::read_file(log).value(), home_.data_dir().string() + "|");
}

TEST_F(BackupCommandsTest, RevealGoesThroughTheStatesOpener) {
  testing::TempDir bin;
  auto log = bin.path() / "calls.txt";
  ASSERT_TRUE(storage::write_file(bin.path() / "xdg-open", "#!/bin/sh\necho started > '" + log.string() + "'\n"));
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
  testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  auto recorder = std::make_shared<platform::RecordingOpener>();
  // Swapped after registration, so the command has to look up the opener in the state at call
  // time.
  state_->opener = recorder;

  auto reply = caller_.call("reveal_vault_data_folder");
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(recorder->opened(), std::vector<std::string>{home_.data_dir().string()});
  // The script on PATH would have created this log, so its absence shows that the recorder took
  // the request.
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(fs::is_directory(home_.data_dir() / "media"));
}

}  // namespace
}  // namespace pixorra::commands
