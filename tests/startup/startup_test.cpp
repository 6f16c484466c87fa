#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/sqlite.h"
#include "storage/file_io.h"

namespace {
namespace fs = std::filesystem;
using namespace pixorra;

struct Outcome {
  int status;
  std::string output;
};

// Runs the real executable (built beside the tests' folder) with `environment`
// prefixed, capturing standard error.
Outcome run_app(const std::string& environment) {
  fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pixorra";
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " '" + exe.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  Outcome outcome{-1, {}};
  if (pipe == nullptr) return outcome;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) outcome.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(Startup, NoDisplayEndsWithAClearMessageAndStatus101) {
  auto outcome = run_app("");
  EXPECT_EQ(outcome.status, 101) << outcome.output;
  EXPECT_NE(outcome.output.find("error while running the application: "), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("cannot open the display"), std::string::npos) << outcome.output;
}

// Each start-up failure stops the program before any window, with its text,
// the error's debug form and status 101.
TEST(Startup, FailuresStopBeforeAnyWindow) {
  fs::path root = fs::path(::testing::TempDir()) / ("startup-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "corrupt/Pixorra");
  // Tests run as root: a regular file where the directory belongs stops it.
  std::ofstream(root / "blocked") << "not a directory";
  std::ofstream(root / "corrupt/Pixorra/vault.db") << std::string(4096, 'x');
  struct Case {
    std::string environment;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"XDG_DATA_HOME='" + (root / "blocked").string() + "'", "failed to "},
      {"XDG_DATA_HOME='" + (root / "corrupt").string() + "'", "failed to init database: Database("},
      {"XDG_DATA_HOME='" + (root / "fine").string() + "' PIXORRA_XAI_ORIGIN=http://evil.test",
       "failed to read the service origins: "},
  };
  for (const auto& c : cases) {
    auto outcome = run_app(c.environment);
    EXPECT_EQ(outcome.status, 101) << c.environment << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.text), std::string::npos) << c.environment << "\n" << outcome.output;
    EXPECT_EQ(outcome.output.find("error while running the application"), std::string::npos) << outcome.output;
  }
  // The file that is not a database is kept aside as it was.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(root / "corrupt/Pixorra")) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].filename().string().starts_with("vault.db.damaged-")) << kept[0];
  std::ifstream in(kept[0]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(4096, 'x'));
  fs::remove_all(root);
}

// A database damaged inside (a page overwritten) stops the start with a clear
// text, is kept aside, and the next start gets past the database.
TEST(Startup, ADamagedDatabaseIsKeptAsideAndNamedInTheError) {
  fs::path root = fs::path(::testing::TempDir()) / ("startup-torn-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::path data = root / "Pixorra";
  {
    auto database = pixorra::db::Database::open(data / "vault.db").value();
    for (int i = 0; i < 100; ++i) {
      pixorra::db::VaultItem item;
      item.id = "item-" + std::to_string(i);
      item.prompt = std::string(300, 'p');
      item.file_path = "/media/x.png";
      item.created_at = "2025-01-01T00:00:00+00:00";
      ASSERT_TRUE(database->insert_vault_item(item));
    }
  }
  {
    std::fstream file(data / "vault.db", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);
    file << std::string(4096, '\0');
  }
  std::string environment = "XDG_DATA_HOME='" + root.string() + "'";
  auto first = run_app(environment);
  EXPECT_EQ(first.status, 101) << first.output;
  EXPECT_NE(first.output.find("failed to init database: Database(\"the vault database is damaged ("), std::string::npos)
      << first.output;
  EXPECT_NE(first.output.find("it was moved to " + (data / "vault.db.damaged-").string()), std::string::npos)
      << first.output;
  EXPECT_FALSE(fs::exists(data / "vault.db"));

  auto second = run_app(environment);
  EXPECT_EQ(second.status, 101) << second.output;
  EXPECT_NE(second.output.find("cannot open the display"), std::string::npos) << second.output;
  fs::remove_all(root);
}

fs::path fresh_root(const std::string& name) {
  fs::path root = fs::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(fs::symlink_status(path).permissions());
}

std::vector<std::string> ids_in(const fs::path& database) {
  std::vector<std::string> ids;
  auto db = db::Database::open(database);
  if (!db) return {"<" + db.error().display() + ">"};
  auto items = (*db)->list_vault_items(std::nullopt, false).value();
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

void make_vault(const fs::path& database, const std::string& id) {
  auto db = db::Database::open(database).value();
  db::VaultItem item;
  item.id = id;
  item.prompt = "p";
  item.file_path = "/f.png";
  item.created_at = "2025-01-01T00:00:00+00:00";
  ASSERT_TRUE(db->insert_vault_item(item));
}

// The data folder and what the program keeps in it are the user's alone,
// whether the program makes them or an earlier version left them open.
TEST(Startup, TheDataFolderAndItsFilesArePrivate) {
  auto root = fresh_root("private");
  auto outcome = run_app("XDG_DATA_HOME='" + (root / "fresh").string() + "'");
  EXPECT_EQ(outcome.status, 101) << outcome.output;  // no display: after the data folder and database
  EXPECT_EQ(mode_of(root / "fresh" / "Pixorra"), 0700u);
  EXPECT_EQ(mode_of(root / "fresh" / "Pixorra" / "vault.db"), 0600u);

  auto data = root / "earlier" / "Pixorra";
  make_vault(data / "vault.db", "kept");
  fs::create_directories(data / "media");
  fs::create_directories(data / "pre_import_backup_20250101_000000");
  ASSERT_TRUE(storage::write_file(data / "media" / "a.png", "a", 0644));
  ASSERT_TRUE(storage::write_file(data / "pre_import_backup_20250101_000000" / "vault.db", "old", 0644));
  ASSERT_TRUE(storage::write_file(data / "brand_kit.json", "{}", 0644));
  for (const auto& path : {data, data / "media", data / "pre_import_backup_20250101_000000"}) {
    fs::permissions(path, fs::perms(0755));
  }
  fs::permissions(data / "vault.db", fs::perms(0644));
  outcome = run_app("XDG_DATA_HOME='" + (root / "earlier").string() + "'");
  EXPECT_EQ(outcome.status, 101) << outcome.output;
  for (const auto& dir : {data, data / "media", data / "pre_import_backup_20250101_000000"}) {
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  for (const auto& file : {data / "vault.db", data / "media" / "a.png",
                           data / "pre_import_backup_20250101_000000" / "vault.db", data / "brand_kit.json"}) {
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
  EXPECT_EQ(ids_in(data / "vault.db"), std::vector<std::string>{"kept"});
  fs::remove_all(root);
}

// A restore that a killed run left behind is finished when it was committed
// and thrown away when it was not; either way its work folder is gone. What
// would go over vault.db must open as a sound vault database: anything else
// (an archive exported there, another program's database, a damaged vault)
// is thrown away with the rest of the work and the vault stays.
TEST(Startup, AnInterruptedRestoreIsFinishedOrClearedAtTheNextStart) {
  auto root = fresh_root("interrupted");
  auto zip_bytes = [] {
    std::string bytes("PK\x05\x06", 4);
    return bytes + std::string(18, '\0');
  };
  auto foreign = [](const fs::path& path) {
    auto connection = db::open_connection(path).value();
    ASSERT_TRUE(db::execute_batch(connection.get(), "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x');"));
  };
  auto damaged = [](const fs::path& path) {
    {
      auto database = db::Database::open(path).value();
      for (int i = 0; i < 100; ++i) {
        db::VaultItem item;
        item.id = "restored-" + std::to_string(i);
        item.prompt = std::string(300, 'p');
        item.file_path = "/f.png";
        item.created_at = "2025-01-01T00:00:00+00:00";
        ASSERT_TRUE(database->insert_vault_item(item));
      }
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);
    file << std::string(4096, '\0');
  };
  struct Case {
    std::string name;
    bool committed;
    std::function<void(const fs::path&)> staged_database;
    bool restored;
  };
  const std::vector<Case> cases = {
      {"uncommitted", false, [](const fs::path& path) { make_vault(path, "restored"); }, false},
      {"committed", true, [](const fs::path& path) { make_vault(path, "restored"); }, true},
      {"archive", true, [&](const fs::path& path) { ASSERT_TRUE(storage::write_file(path, zip_bytes())); }, false},
      {"foreign", true, foreign, false},
      {"damaged", true, damaged, false},
  };
  for (const auto& c : cases) {
    auto home = root / c.name;
    auto data = home / "Pixorra";
    auto work = data / ".restore-in-progress";
    make_vault(data / "vault.db", "old");
    fs::create_directories(work / "media");
    c.staged_database(work / "vault.db");
    ASSERT_TRUE(storage::write_file(work / "media" / "restored.png", "restored"));
    if (c.committed) ASSERT_TRUE(storage::write_file(work / ".commit", ""));

    auto outcome = run_app("XDG_DATA_HOME='" + home.string() + "'");
    EXPECT_EQ(outcome.status, 101) << outcome.output;
    EXPECT_NE(outcome.output.find("cannot open the display"), std::string::npos) << c.name << outcome.output;
    EXPECT_FALSE(fs::exists(work)) << c.name;
    EXPECT_EQ(ids_in(data / "vault.db"), std::vector<std::string>{c.restored ? "restored" : "old"}) << c.name;
    EXPECT_EQ(fs::exists(data / "media" / "restored.png"), c.restored) << c.name;
  }
  fs::remove_all(root);
}

// The partial archive of an export that a killed run was writing beside the
// user's destination is gone after the next start; the destination stays.
TEST(Startup, AKilledExportsPartialArchiveIsRemovedAtTheNextStart) {
  auto root = fresh_root("export");
  auto data = root / "Pixorra";
  auto exports = root / "exports";
  make_vault(data / "vault.db", "kept");
  fs::create_directories(exports);
  ASSERT_TRUE(storage::write_file(exports / "backup.zip", "earlier backup"));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto file = storage::AtomicFile::create(exports / "backup.zip", storage::kPrivateFileMode, data);
    ::_exit(file && storage::write_all(file->fd(), "partial") ? (::kill(::getpid(), SIGKILL), 0) : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(std::distance(fs::directory_iterator(exports), {}), 2);

  auto outcome = run_app("XDG_DATA_HOME='" + root.string() + "'");
  EXPECT_EQ(outcome.status, 101) << outcome.output;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(exports)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"backup.zip"});
  EXPECT_EQ(storage::read_file(exports / "backup.zip").value(), "earlier backup");
  fs::remove_all(root);
}

}  // namespace
