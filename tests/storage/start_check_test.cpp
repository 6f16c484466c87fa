#include "storage/start_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "db/sqlite.h"
#include "storage/file_io.h"
#include "support/file_modes.h"
#include "support/temp_data_home.h"
#include "support/unblocking_fifo.h"
#include "support/vault_sql.h"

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

// The copy the message offers is read only when no pipe lies beside it in
// place of a journal (SQLite would wait on it for ever): the start goes on and
// an older sound copy is offered instead.
TEST(OpenAtStart, APreImportCopyWithAPipeBesideItIsNotOffered) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  make_vault(dir.path() / "pre_import_backup_20250101_000000" / "vault.db", 2);
  make_vault(dir.path() / "pre_import_backup_20250202_000000" / "vault.db", 2);
  testing::UnblockingFifo fifo(dir.path() / "pre_import_backup_20250202_000000" / "vault.db-journal");
  ASSERT_TRUE(storage::write_file(path, std::string(4096, 'x')));
  ASSERT_TRUE(open_at_start(path));
  auto notices = unseen_damage_notices(path);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].copy, dir.path() / "pre_import_backup_20250101_000000" / "vault.db");
  EXPECT_FALSE(fifo.was_opened());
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

// A vault of `items` items, with `change` made to it, in the folder `home`.
fs::path changed_vault(const fs::path& home, const testing::VaultChange& change, int items) {
  fs::create_directories(home);
  auto path = home / "vault.db";
  testing::make_vault_with_items(path, items);
  testing::make_change(path, change);
  return path;
}

// A vault changed outside Pixorra (by SQLite's ANALYZE, a database tool, the
// user, a later version) stays in use when every save and read works on it as
// before: the start keeps it, with its items, and the restore's check takes
// it too.
TEST(OpenAtStart, AVaultChangedInWaysThatLeaveSavesAsTheyWereIsKept) {
  TempDir dir;
  for (const auto& change : testing::sound_vault_changes()) {
    auto path = changed_vault(dir.path() / change.what, change, 200);

    auto damage = find_damage(path);
    ASSERT_TRUE(damage) << change.what << ": " << damage.error().display();
    EXPECT_EQ(*damage, std::nullopt) << change.what;
    auto checked = db::Database::check_file(path);
    EXPECT_TRUE(checked) << change.what << ": " << checked.error().display();
    auto opened = open_at_start(path);
    ASSERT_TRUE(opened) << change.what << ": " << opened.error().display();
    EXPECT_TRUE(unseen_damage_notices(path).empty()) << change.what;
    EXPECT_EQ((*opened)->list_vault_items(std::nullopt, false).value().size(), 200u) << change.what;
    testing::expect_saves_and_reads_as_made(**opened, change.what);
  }
}

// What would change or drop a save, or make saves fail, is set aside at the
// start and refused by the restore's check in the same words; the check leaves
// the file as it was.
TEST(OpenAtStart, AVaultChangedInWaysThatHarmSavesIsSetAsideAndRefusedAlike) {
  TempDir dir;
  for (const auto& change : testing::harmful_vault_changes()) {
    auto path = changed_vault(dir.path() / change.what, change, 20);
    auto before = storage::read_file(path).value();

    auto damage = find_damage(path);
    ASSERT_TRUE(damage) << change.what << ": " << damage.error().display();
    EXPECT_EQ(*damage, change.told) << change.what;
    auto checked = db::Database::check_file(path);
    ASSERT_FALSE(checked) << change.what;
    EXPECT_EQ(checked.error().kind(), ErrorKind::Database) << change.what;
    EXPECT_EQ(checked.error().message(), change.told) << change.what;
    EXPECT_EQ(storage::read_file(path).value(), before) << change.what;

    auto opened = open_at_start(path);
    ASSERT_TRUE(opened) << change.what << ": " << opened.error().display();
    auto notices = unseen_damage_notices(path);
    ASSERT_EQ(notices.size(), 1u) << change.what;
    EXPECT_EQ(notices[0].damage, change.told) << change.what;
    EXPECT_EQ(storage::read_file(notices[0].kept).value(), before) << change.what;
  }
}

// What sits in the vault's place but is no vault (a folder, a pipe, a link to
// nothing or to a folder, another program's database, a vault carrying a
// trigger this program does not make) is set aside as a damaged vault is,
// with a notice saying what it was, and an empty vault opens. A link is set
// aside itself: what it points to is never touched.
TEST(OpenAtStart, WhatIsNoVaultIsSetAsideAsADamagedOneIs) {
  TempDir dir;
  auto elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere / "folder");
  ASSERT_TRUE(storage::write_file(elsewhere / "folder" / "kept.txt", "the user's"));
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> lay;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"a folder",
       [](const fs::path& path) {
         fs::create_directory(path);
         ASSERT_TRUE(storage::write_file(path / "inside.txt", "inside"));
       },
       "vault.db is a folder, not a database file"},
      {"a pipe", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "vault.db is a pipe, not a database file"},
      {"a link to nothing", [&](const fs::path& path) { fs::create_symlink(elsewhere / "missing.db", path); },
       "vault.db is a link to " + (elsewhere / "missing.db").string() + ", which does not exist"},
      {"a link to a folder", [&](const fs::path& path) { fs::create_directory_symlink(elsewhere / "folder", path); },
       "vault.db is a link to " + (elsewhere / "folder").string() + ", which is a folder"},
      {"another program's database",
       [](const fs::path& path) {
         auto connection = db::open_connection(path).value();
         ASSERT_TRUE(
             db::execute_batch(connection.get(), "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES (1);"));
       },
       "it is not a Pixorra vault: it has no vault_items table"},
      {"a vault with a trigger deleting every save",
       [](const fs::path& path) {
         make_vault(path, 3);
         auto connection = db::open_connection(path).value();
         ASSERT_TRUE(db::execute_batch(
             connection.get(), "CREATE TRIGGER wipe AFTER INSERT ON vault_items BEGIN DELETE FROM vault_items; END;"));
       },
       "it holds a trigger \"wipe\" that Pixorra does not make"},
  };
  for (const auto& c : cases) {
    auto home = dir.path() / c.name;
    fs::create_directories(home);
    auto path = home / "vault.db";
    c.lay(path);
    auto opened = open_at_start(path);
    ASSERT_TRUE(opened) << c.name << ": " << opened.error().display();
    ASSERT_TRUE((*opened)->insert_vault_item(
        db::VaultItem{.id = "saved", .prompt = "p", .file_path = "/f.png", .created_at = "2025-01-01T00:00:00+00:00"}));
    EXPECT_EQ((*opened)->list_vault_items(std::nullopt, false).value().size(), 1u) << c.name;
    auto notices = unseen_damage_notices(path);
    ASSERT_EQ(notices.size(), 1u) << c.name;
    EXPECT_EQ(notices[0].damage, c.told) << c.name;
    EXPECT_NE(damage_message(notices[0], path).text.find("(" + c.told + ")"), std::string::npos) << c.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(notices[0].kept))) << c.name;
  }
  EXPECT_EQ(storage::read_file(elsewhere / "folder" / "kept.txt").value(), "the user's");
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"folder"});
  auto folder_notices = unseen_damage_notices(dir.path() / "a folder" / "vault.db");
  ASSERT_EQ(folder_notices.size(), 1u);
  EXPECT_EQ(names_in(folder_notices[0].kept), std::vector<std::string>{"inside.txt"});
}

// Beside a sound vault, a journal companion that is no regular file (a pipe,
// a folder, a link to nothing) is no journal SQLite could use: a pipe would
// hold the start for ever, the others fail every start. It is set aside,
// renamed beside the vault as it is, and the vault opens with its items.
TEST(OpenAtStart, ACompanionThatIsNoFileIsSetAsideAndTheVaultOpens) {
  TempDir dir;
  struct Form {
    const char* name;
    std::function<void(const fs::path&)> lay;
  };
  std::optional<testing::UnblockingFifo> fifo;
  const std::vector<Form> forms = {
      {"a pipe", [&](const fs::path& path) { fifo.emplace(path); }},
      {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
      {"a link to nothing", [&](const fs::path& path) { fs::create_symlink(dir.path() / "missing", path); }},
  };
  for (std::string companion : {"-journal", "-wal", "-shm"}) {
    for (const auto& form : forms) {
      auto home = dir.path() / (companion + " " + form.name);
      fs::create_directories(home);
      auto vault = home / "vault.db";
      make_vault(vault, 3);
      auto odd = fs::path(vault.string() + companion);
      form.lay(odd);
      auto opened = open_at_start(vault);
      ASSERT_TRUE(opened) << companion << ", " << form.name << ": " << opened.error().display();
      EXPECT_EQ((*opened)->list_vault_items(std::nullopt, false).value().size(), 3u) << companion << ", " << form.name;
      opened->reset();
      EXPECT_TRUE(unseen_damage_notices(vault).empty()) << companion << ", " << form.name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(odd)) && fs::symlink_status(odd).type() != fs::file_type::regular)
          << companion << ", " << form.name;
      // Kept beside the vault, in its own form.
      int kept = 0;
      for (const auto& name : names_in(home)) kept += name.starts_with("vault.db" + companion + ".set-aside-");
      EXPECT_EQ(kept, 1) << companion << ", " << form.name;
      if (fifo) EXPECT_FALSE(fifo->was_opened()) << companion;
      fifo.reset();
    }
  }
}

// An empty database file (a start killed before the schema) and a vault kept
// elsewhere behind a link are vaults: nothing is set aside.
TEST(OpenAtStart, AnEmptyFileOrALinkToAVaultOpensAsItIs) {
  TempDir dir;
  auto empty = dir.path() / "empty" / "vault.db";
  fs::create_directories(empty.parent_path());
  ASSERT_TRUE(storage::write_file(empty, ""));
  auto opened = open_at_start(empty);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(names_in(empty.parent_path()), std::vector<std::string>{"vault.db"});

  auto kept = dir.path() / "other disk" / "vault.db";
  make_vault(kept, 2);
  auto linked = dir.path() / "linked" / "vault.db";
  fs::create_directories(linked.parent_path());
  fs::create_symlink(kept, linked);
  auto through = open_at_start(linked);
  ASSERT_TRUE(through) << through.error().display();
  EXPECT_EQ((*through)->list_vault_items(std::nullopt, false).value().size(), 2u);
  EXPECT_TRUE(unseen_damage_notices(linked).empty());
  EXPECT_TRUE(fs::is_symlink(linked));
}

// A vault the program can write is tried and left as it was: the same bytes,
// nothing beside it. A lock that another program holds past the wait is no
// sign of a vault that cannot be written.
TEST(CheckWritable, AWritableVaultPassesAndIsLeftAsItWas) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  make_vault(path, 3);
  fs::create_directories(dir.path() / "media");
  auto before = storage::read_file(path).value();
  auto checked = check_writable(path, dir.path() / "media");
  ASSERT_TRUE(checked) << checked.error().display();
  EXPECT_EQ(storage::read_file(path).value(), before);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"media", "vault.db"}));
  EXPECT_TRUE(fs::is_empty(dir.path() / "media"));

  auto holder = db::open_connection(path).value();
  ASSERT_TRUE(db::execute_batch(holder.get(),
                                "BEGIN EXCLUSIVE; INSERT INTO usage_log (operation, created_at) "
                                "VALUES ('x', 'y');"));
  checked = check_writable(path, dir.path() / "media", std::chrono::milliseconds(20));
  EXPECT_TRUE(checked) << checked.error().display();
  ASSERT_TRUE(db::execute_batch(holder.get(), "ROLLBACK;"));
}

// Each way the program can be kept from writing its vault or its media is
// found before anything is paid for. Root passes over file modes: each trial
// runs in a child held to them, as a user is.
TEST(CheckWritable, WhatCannotBeWrittenIsFound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr uid_t kOtherUser = 65534;
  struct Case {
    const char* name;
    std::function<void(const fs::path& data)> spoil;
    bool needs_root = false;
  };
  const Case cases[] = {
      {"vault.db read-only", [](const fs::path& data) { fs::permissions(data / "vault.db", fs::perms(0444)); }},
      {"the data folder read-only", [](const fs::path& data) { fs::permissions(data, fs::perms(0555)); }},
      {"the data folder another user's",
       [](const fs::path& data) {
         fs::permissions(data, fs::perms(0755));
         ASSERT_EQ(::chown(data.c_str(), kOtherUser, kOtherUser), 0);
       },
       true},
      {"a read-only journal beside vault.db",
       [](const fs::path& data) { ASSERT_TRUE(storage::write_file(data / "vault.db-journal", "", 0444)); }},
      {"the media folder read-only", [](const fs::path& data) { fs::permissions(data / "media", fs::perms(0555)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    TempDir dir;
    auto data = dir.path() / "Pixorra";
    make_vault(data / "vault.db", 3);
    fs::create_directories(data / "media");
    c.spoil(data);
    EXPECT_EXIT(
        {
          testing::hold_to_file_modes();
          auto checked = check_writable(data / "vault.db", data / "media");
          std::fprintf(stderr, "%s\n", checked ? "passed" : ("refused: " + checked.error().display()).c_str());
          std::exit(checked ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "refused: ");
  }
}

}  // namespace
}  // namespace pixorra::storage
