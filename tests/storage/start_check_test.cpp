#include "storage/start_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/sqlite.h"
#include "storage/file_io.h"
#include "support/temp_data_home.h"

namespace pixorra::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A vault with enough rows to fill several pages.
void make_vault(const fs::path& path, int items = 200) {
  auto database = db::Database::open(path).value();
  for (int i = 0; i < items; ++i) {
    db::VaultItem item;
    item.id = "item-" + std::to_string(i);
    item.prompt = std::string(200, 'p');
    item.file_path = "/media/" + item.id + ".png";
    item.created_at = "2025-01-01T00:00:00+00:00";
    ASSERT_TRUE(database->insert_vault_item(item));
  }
}

// Overwrites the second page with zeros, as a torn write or a bad disk would.
void zero_page_two(const fs::path& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(4096);
  file << std::string(4096, '\0');
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FindDamage, SoundAndDamagedFiles) {
  TempDir dir;
  auto sound = dir.path() / "sound.db";
  make_vault(sound);
  EXPECT_EQ(find_damage(sound).value(), std::nullopt);

  auto torn = dir.path() / "torn.db";
  make_vault(torn);
  zero_page_two(torn);
  auto garbage = dir.path() / "garbage.db";
  ASSERT_TRUE(storage::write_file(garbage, std::string(4096, 'x')));
  for (const auto& path : {torn, garbage}) {
    auto damage = find_damage(path);
    ASSERT_TRUE(damage) << path << ": " << damage.error().display();
    EXPECT_TRUE(damage->has_value()) << path;
  }
}

TEST(OpenAtStart, ASoundOrMissingDatabaseOpens) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  EXPECT_TRUE(open_at_start(path));  // created
  make_vault(path, 3);
  auto database = open_at_start(path);
  ASSERT_TRUE(database) << database.error().display();
  EXPECT_EQ((*database)->list_vault_items(std::nullopt, false).value().size(), 3u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"vault.db"});
}

// The damaged file is kept, byte for byte, with its journal companions; an
// empty vault opens in its place, and a notice names the file set aside and the
// earlier copy that can take its place until the user has seen it.
TEST(OpenAtStart, ADamagedDatabaseIsKeptAsideWithANoticeUntilSeen) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  make_vault(path);
  zero_page_two(path);
  auto damaged = storage::read_file(path).value();
  ASSERT_TRUE(storage::write_file(dir.path() / "vault.db-journal", ""));
  // Pre-import copies: an older sound one, a newer damaged one, a newest folder without a copy.
  make_vault(dir.path() / "pre_import_backup_20250101_000000" / "vault.db", 1);
  make_vault(dir.path() / "pre_import_backup_20250102_000000" / "vault.db", 1);
  zero_page_two(dir.path() / "pre_import_backup_20250102_000000" / "vault.db");
  fs::create_directories(dir.path() / "pre_import_backup_20250103_000000");

  auto opened = open_at_start(path);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_TRUE((*opened)->list_vault_items(std::nullopt, false).value().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "vault.db-journal"));

  auto notices = unseen_damage_notices(path);
  ASSERT_EQ(notices.size(), 1u);
  const auto& notice = notices[0];
  EXPECT_TRUE(notice.kept.filename().string().starts_with("vault.db.damaged-")) << notice.kept;
  EXPECT_EQ(storage::read_file(notice.kept).value(), damaged);
  EXPECT_TRUE(fs::exists(notice.kept.string() + "-journal"));
  EXPECT_FALSE(notice.damage.empty());
  auto offered = dir.path() / "pre_import_backup_20250101_000000" / "vault.db";
  EXPECT_EQ(notice.copy, offered);
  auto message = damage_message(notice, path);
  EXPECT_EQ(message.title, "Your vault could not be opened");
  EXPECT_NE(
      message.text.find("It was set aside as " + notice.kept.string() + ", and Pixorra started with an empty vault"),
      std::string::npos)
      << message.text;
  EXPECT_NE(message.text.find("The newest copy made before a restore is " + offered.string() +
                              ". To go back to it, quit Pixorra, copy it to " + path.string()),
            std::string::npos)
      << message.text;

  // Told once: the next start opens the (empty) vault and tells nothing; the kept file stays.
  mark_seen(notice);
  opened->reset();
  auto next = open_at_start(path);
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_TRUE(unseen_damage_notices(path).empty());
  EXPECT_EQ(storage::read_file(notice.kept).value(), damaged);
}

TEST(OpenAtStart, WithoutAnEarlierCopyTheBackupRestoreIsOffered) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  ASSERT_TRUE(storage::write_file(path, std::string(4096, 'x')));
  ASSERT_TRUE(open_at_start(path));
  auto notices = unseen_damage_notices(path);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].copy, std::nullopt);
  auto text = damage_message(notices[0], path).text;
  EXPECT_NE(text.find("restore a backup archive with Import backup in Settings"), std::string::npos) << text;
}

// A start killed after writing the notice but before moving the file leaves a
// notice of a file still in place: it is dropped, and the file is judged anew.
TEST(OpenAtStart, ANoticeWhoseFileIsGoneIsDropped) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  make_vault(path, 1);
  ASSERT_TRUE(storage::write_file(dir.path() / "vault.db.damaged-20250101T000000Z.notice", "database disk image"));
  EXPECT_TRUE(unseen_damage_notices(path).empty());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"vault.db"});
}

// A database another program holds locked is not damaged: it stays where it
// is. (A short busy time-out: the lock is held past any.)
TEST(OpenAtStart, ALockedDatabaseIsAnErrorAndStaysInPlace) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  make_vault(path, 3);
  auto holder = db::open_connection(path).value();
  ASSERT_TRUE(db::execute_batch(holder.get(),
                                "BEGIN EXCLUSIVE; INSERT INTO usage_log (operation, created_at) "
                                "VALUES ('x', 'y');"));
  auto opened = open_at_start(path, std::chrono::milliseconds(20));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), ErrorKind::Database);
  EXPECT_EQ(opened.error().message().find("damaged"), std::string::npos) << opened.error().message();
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"vault.db", "vault.db-journal"}));
  ASSERT_TRUE(db::execute_batch(holder.get(), "ROLLBACK;"));
}

}  // namespace
}  // namespace pixorra::storage
