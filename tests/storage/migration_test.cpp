// Start-up migration against real directories and the real Secret Service.
#include "storage/migration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "db/database.h"
#include "db/sqlite.h"
#include "storage/secret_store.h"
#include "storage/secrets.h"
#include "support/no_session_bus.h"
#include "support/unblocking_fifo.h"

namespace pixorra::storage {
namespace {

namespace fs = std::filesystem;
using secrets::get_secret;
using ::testing::HasSubstr;
using ::testing::Optional;

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> stored(std::string_view key) {
  auto value = get_secret(key);
  EXPECT_TRUE(value.has_value()) << value.error().display();
  return value.value_or(std::nullopt);
}

// Each case gets a fresh per-user data directory.
class MigrationDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* outer = std::getenv("XDG_DATA_HOME");
    saved_data_home_ = outer ? outer : "";
    std::string pattern = (fs::temp_directory_path() / "pixorra-migration-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    setenv("XDG_DATA_HOME", saved_data_home_.c_str(), 1);
    fs::remove_all(home_);
  }

  fs::path current() const { return home_ / "Pixorra"; }
  fs::path upper() const { return home_ / "Kestrava"; }
  fs::path lower() const { return home_ / "kestrava"; }

  fs::path home_;
  std::string saved_data_home_;
};

// ... and an empty keyring.
class MigrationTest : public MigrationDirsTest {
 protected:
  void SetUp() override {
    MigrationDirsTest::SetUp();
    for (auto key : {secrets::kXaiApiKey, secrets::kXClientId, secrets::kXClientSecret, secrets::kXTokens})
      ASSERT_TRUE(secrets::current_store()->remove(key).has_value());
  }
};

TEST_F(MigrationTest, NothingToMigrateCreatesOnlyTheDataDirectory) {
  ASSERT_TRUE(init_storage().has_value());
  EXPECT_TRUE(fs::is_directory(current()));
  EXPECT_TRUE(fs::is_empty(current()));
  EXPECT_EQ(stored(secrets::kXaiApiKey), std::nullopt);
}

TEST_F(MigrationTest, LowercaseDirectoryGivesItsDatabaseAndCredentials) {
  write_file(lower() / "vault.db", std::string("SQLite format 3\0\x01\xff", 19));
  write_file(lower() / "secrets.json", R"({"xai_api_key":" xai-old ","x_client_id":"client-old","other":"x"})");
  write_file(lower() / "media" / "a.png", "png");

  ASSERT_TRUE(init_storage().has_value());
  EXPECT_EQ(read_file(current() / "vault.db"), std::string("SQLite format 3\0\x01\xff", 19));
  EXPECT_TRUE(fs::exists(lower() / "vault.db"));
  EXPECT_FALSE(fs::exists(lower() / "secrets.json"));
  EXPECT_TRUE(fs::exists(lower() / "media" / "a.png"));
  EXPECT_FALSE(fs::exists(current() / "media"));  // only the database is copied
  EXPECT_THAT(stored(secrets::kXaiApiKey), Optional(std::string("xai-old")));
  EXPECT_THAT(stored(secrets::kXClientId), Optional(std::string("client-old")));
  EXPECT_EQ(stored(secrets::kXClientSecret), std::nullopt);
}

TEST_F(MigrationTest, DatabaseComesFromTheFirstEarlierDirectoryOnce) {
  write_file(upper() / "vault.db", "upper");
  write_file(lower() / "vault.db", "lower");
  ASSERT_TRUE(init_storage().has_value());
  EXPECT_EQ(read_file(current() / "vault.db"), "upper");

  // A second start finds a current database and copies nothing.
  write_file(upper() / "vault.db", "upper changed");
  ASSERT_TRUE(init_storage().has_value());
  EXPECT_EQ(read_file(current() / "vault.db"), "upper");
  for (const auto& entry : fs::directory_iterator(current()))
    EXPECT_EQ(entry.path().filename(), "vault.db") << "left behind: " << entry.path();
}

TEST_F(MigrationTest, ExistingCurrentDatabaseIsNeverReplaced) {
  write_file(current() / "vault.db", "current");
  write_file(upper() / "vault.db", "upper");
  ASSERT_TRUE(init_storage().has_value());
  EXPECT_EQ(read_file(current() / "vault.db"), "current");
  EXPECT_EQ(read_file(upper() / "vault.db"), "upper");
}

// An earlier program that stopped without a checkpoint left committed rows in
// "-wal": the copy holds them all.
TEST_F(MigrationTest, ADatabaseInWalModeIsCopiedWithTheRowsStillInItsLog) {
  fs::create_directories(upper());
  {
    auto connection = db::open_connection(upper() / "vault.db").value();
    ASSERT_TRUE(db::execute_batch(connection.get(), "PRAGMA journal_mode=WAL;"));
  }
  auto earlier = db::Database::open(upper() / "vault.db").value();
  for (int i = 0; i < 5; ++i) {
    db::VaultItem item;
    item.id = "item-" + std::to_string(i);
    item.prompt = "p";
    item.file_path = "/f.png";
    item.created_at = "2025-01-01T00:00:00+00:00";
    ASSERT_TRUE(earlier->insert_vault_item(item));
  }
  ASSERT_TRUE(fs::exists(upper() / "vault.db-wal"));

  ASSERT_TRUE(init_storage().has_value());
  auto copied = db::Database::open(current() / "vault.db").value();
  EXPECT_EQ(copied->list_vault_items(std::nullopt, false).value().size(), 5u);
  EXPECT_EQ(earlier->list_vault_items(std::nullopt, false).value().size(), 5u);
}

// The store beats every file, the current directory beats the earlier ones,
// "Kestrava" beats "kestrava"; masked and blank values are never stored.
TEST_F(MigrationTest, CredentialsFollowTheirPrecedence) {
  ASSERT_TRUE(secrets::save_secret(secrets::kXTokens, R"({"accessToken":"in-store"})").has_value());
  write_file(current() / "secrets.json",
             R"({"x_client_id":"client-current","xai_api_key":"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"})");
  write_file(upper() / "secrets.json",
             R"({"x_client_id":"client-upper","xai_api_key":"xai-upper","x_tokens":"{\"accessToken\":\"old\"}"})");
  write_file(lower() / "secrets.json",
             R"({"xai_api_key":"xai-lower","x_client_secret":"secret-lower","x_client_id":"  "})");

  ASSERT_TRUE(init_storage().has_value());
  EXPECT_THAT(stored(secrets::kXClientId), Optional(std::string("client-current")));
  EXPECT_THAT(stored(secrets::kXaiApiKey), Optional(std::string("xai-upper")));
  EXPECT_THAT(stored(secrets::kXClientSecret), Optional(std::string("secret-lower")));
  EXPECT_THAT(stored(secrets::kXTokens), Optional(std::string(R"({"accessToken":"in-store"})")));
  for (const auto& dir : {current(), upper(), lower()}) EXPECT_FALSE(fs::exists(dir / "secrets.json")) << dir;
}

TEST_F(MigrationTest, DisconnectIsNotUndoneByALaterStart) {
  write_file(current() / "secrets.json", R"({"x_tokens":"{\"accessToken\":\"t\"}"})");
  ASSERT_TRUE(init_storage().has_value());
  ASSERT_TRUE(secrets::clear_x_tokens().has_value());
  ASSERT_TRUE(init_storage().has_value());
  EXPECT_EQ(stored(secrets::kXTokens), std::nullopt);
}

// Values that are not texts are skipped; the texts are imported and the file
// goes all the same, so no plain-text key stays on disk.
TEST_F(MigrationTest, CredentialsOfOtherTypesAreSkippedAndTheFileDeleted) {
  write_file(upper() / "secrets.json",
             R"({"xai_api_key":"xai-typed","x_client_id":42,"x_client_secret":"secret-typed",)"
             R"("x_tokens":{"accessToken":"a"}})");
  write_file(current() / "secrets.json", R"({"x_client_id":["client"],"xai_api_key":null})");
  ASSERT_TRUE(init_storage().has_value());
  EXPECT_THAT(stored(secrets::kXaiApiKey), Optional(std::string("xai-typed")));
  EXPECT_THAT(stored(secrets::kXClientSecret), Optional(std::string("secret-typed")));
  EXPECT_EQ(stored(secrets::kXClientId), std::nullopt);
  EXPECT_EQ(stored(secrets::kXTokens), std::nullopt);
  EXPECT_FALSE(fs::exists(upper() / "secrets.json"));
  EXPECT_FALSE(fs::exists(current() / "secrets.json"));
}

// A file we cannot take as a whole credentials object stays where it is, and
// start-up goes on.
TEST_F(MigrationTest, UnusableSecretsFilesStayInPlace) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> imported_key;  // what still lands in the store
  };
  const Case cases[] = {
      {"not JSON", R"({"xai_api_key": "k")", std::nullopt},
      {"not an object", R"(["xai_api_key","k"])", std::nullopt},
      {"huge", R"({"xai_api_key":"k","pad":")" + std::string(2 << 20, 'x') + R"("})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(secrets::current_store()->remove(secrets::kXaiApiKey).has_value());
    write_file(upper() / "secrets.json", c.text);
    write_file(upper() / "vault.db", "upper");
    fs::remove(current() / "vault.db");

    ASSERT_TRUE(init_storage().has_value());
    EXPECT_EQ(read_file(upper() / "secrets.json"), c.text);
    EXPECT_EQ(stored(secrets::kXaiApiKey), c.imported_key);
    EXPECT_EQ(stored(secrets::kXTokens), std::nullopt);
    EXPECT_EQ(read_file(current() / "vault.db"), "upper");  // the rest of the migration still ran
  }
}

TEST_F(MigrationTest, FailuresAreIoAndStopTheMigration) {
  // A "secrets.json" that cannot be read.
  fs::create_directories(upper() / "secrets.json");
  write_file(upper() / "vault.db", "upper");
  auto unreadable = init_storage();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::Io);
  EXPECT_THAT(unreadable.error().message(), HasSubstr("secrets.json"));
  EXPECT_FALSE(fs::exists(current() / "vault.db"));
  fs::remove_all(upper());

  // A database that cannot be copied leaves no partial copy behind.
  fs::create_directories(lower() / "vault.db");
  auto copy = init_storage();
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(fs::is_empty(current()));
}

// A "vault.db" of an earlier folder, or a "secrets.json", that is a pipe or a
// device is no file to migrate: the start fails at once, naming it, instead of
// waiting on the pipe for ever.
TEST_F(MigrationTest, APipeOrDeviceInPlaceOfAFileToMigrateFailsAtOnce) {
  fs::create_directories(upper());
  {
    testing::UnblockingFifo fifo(upper() / "vault.db");
    auto result = init_storage();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_THAT(result.error().message(), HasSubstr("not a regular file"));
    EXPECT_THAT(result.error().message(), HasSubstr((upper() / "vault.db").string()));
    EXPECT_FALSE(fifo.was_opened());
  }
  // The same for a "secrets.json", here or in an earlier folder.
  for (const auto& file : {current() / "secrets.json", upper() / "secrets.json"}) {
    testing::UnblockingFifo fifo(file);
    auto result = init_storage();
    ASSERT_FALSE(result.has_value()) << file;
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_THAT(result.error().message(), HasSubstr("not a regular file: " + file.string()));
    EXPECT_FALSE(fifo.was_opened()) << file;
    fs::remove(file);
  }
  fs::remove(upper() / "vault.db");
  fs::create_symlink("/dev/zero", upper() / "vault.db");
  auto result = init_storage();
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message(), HasSubstr("not a regular file"));
  EXPECT_FALSE(fs::exists(current() / "vault.db"));
  EXPECT_TRUE(fs::is_symlink(upper() / "vault.db"));
}

// A pipe beside an earlier vault in place of its journal is never opened:
// the vault is copied as its file stands.
TEST_F(MigrationTest, AnEarlierVaultWithAPipeBesideItIsCopiedAsItStands) {
  fs::create_directories(upper());
  {
    auto earlier = db::Database::open(upper() / "vault.db").value();
    ASSERT_TRUE(earlier->insert_vault_item(db::VaultItem{
        .id = "earlier", .prompt = "p", .file_path = "/f.png", .created_at = "2025-01-01T00:00:00+00:00"}));
  }
  testing::UnblockingFifo fifo(upper() / "vault.db-journal");
  auto result = init_storage();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_FALSE(fifo.was_opened());
  EXPECT_EQ(read_file(current() / "vault.db"), read_file(upper() / "vault.db"));
}

TEST_F(MigrationTest, NoHomeDirectoryIsReported) {
  const char* home = std::getenv("HOME");
  std::string saved_home = home ? home : "";
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  auto result = init_storage();
  setenv("HOME", saved_home.c_str(), 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), AppError::other("Could not resolve app data directory"));
}

// Without a session bus: nothing to import still succeeds; a file to import
// fails with the store's Io error and stays.
TEST_F(MigrationDirsTest, StoreUnavailableIsAnIoErrorAndKeepsTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::leave_session_bus();
        std::string problems;
        if (!init_storage().has_value()) problems += "failed without a file; ";
        write_file(current() / "secrets.json", R"({"xai_api_key":"VALUE-123"})");
        auto result = init_storage();
        if (result.has_value())
          problems += "succeeded with a file; ";
        else if (result.error().kind() != ErrorKind::Io)
          problems += "not Io; ";
        else if (result.error().display().find("VALUE-123") != std::string::npos)
          problems += "leaks; ";
        if (!fs::exists(current() / "secrets.json")) problems += "file gone; ";
        std::fprintf(stderr, "%s\n", problems.empty() ? "migration-io" : problems.c_str());
        std::exit(problems.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "migration-io");
}

// A start that stops because the keyring cannot be reached says so: the
// error names the keyring and the file whose credentials wait for it.
TEST_F(MigrationDirsTest, AnUnreachableStoreIsNamedWithTheFileThatWaitsForIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::leave_session_bus();
        write_file(upper() / "secrets.json", R"({"x_client_id":"VALUE-123"})");
        auto result = init_storage();
        std::string text = result ? "succeeded" : result.error().display();
        bool told = text.starts_with("IO error: ") && text.find("keyring") != std::string::npos &&
                    text.find((upper() / "secrets.json").string()) != std::string::npos &&
                    text.find("VALUE-123") == std::string::npos;
        std::fprintf(stderr, "%s\n", told ? "named" : text.c_str());
        std::exit(told ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "named");
}

}  // namespace
}  // namespace pixorra::storage
