#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/sqlite.h"
#include "platform/app_config.h"
#include "platform/single_instance.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "support/bounded_wait.h"
#include "support/file_modes.h"

namespace {
namespace fs = std::filesystem;
using namespace pixorra;

struct Outcome {
  int status;
  std::string output;
};

// Runs the real executable (built beside the tests' folder) with `environment`
// prefixed, and `runner` (a command that runs it) before it, capturing standard
// error. A run past the wait limit is killed and ends with status 124.
Outcome run_app(const std::string& environment, const std::string& runner = "") {
  fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pixorra";
  std::string command = "timeout -k 5 " + std::to_string(pixorra::testing::kWaitLimit.count()) +
                        " env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " " + runner + "'" + exe.string() +
                        "' 2>&1";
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
  fs::create_directories(root);
  // Tests run as root: a regular file where the directory belongs stops it.
  std::ofstream(root / "blocked") << "not a directory";
  struct Case {
    std::string environment;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"XDG_DATA_HOME='" + (root / "blocked").string() + "'", "failed to "},
      {"XDG_DATA_HOME='" + (root / "fine").string() + "' PIXORRA_XAI_ORIGIN=http://evil.test",
       "failed to read the service origins: "},
  };
  for (const auto& c : cases) {
    auto outcome = run_app(c.environment);
    EXPECT_EQ(outcome.status, 101) << c.environment << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.text), std::string::npos) << c.environment << "\n" << outcome.output;
    EXPECT_EQ(outcome.output.find("error while running the application"), std::string::npos) << outcome.output;
  }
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

// A database damaged inside (a page overwritten) is set aside and an empty
// vault opens in its place; the start says so, and every start says it again
// until the user has closed the message in the window (a start without a
// display cannot show it).
TEST(Startup, ADamagedDatabaseIsSetAsideAndToldUntilTheUserHasSeenIt) {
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
  const std::string told = "Your vault could not be opened: The vault database was damaged (";
  const std::string aside = "It was set aside as " + (data / "vault.db.damaged-").string();
  for (int start = 0; start < 2; ++start) {
    auto outcome = run_app(environment);
    EXPECT_EQ(outcome.status, 101) << outcome.output;
    EXPECT_NE(outcome.output.find(told), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find(aside), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("cannot open the display"), std::string::npos) << outcome.output;
    EXPECT_EQ(ids_in(data / "vault.db"), std::vector<std::string>{});
  }
  fs::remove_all(root);
}

// A vault the program can read but not write (here in a data folder that
// belongs to another user) stops the start before any window, where every
// save would fail after the service was paid; the vault stays as it was. Root
// passes over file modes: the program runs held to them, as a user is.
TEST(Startup, AVaultThatCannotBeWrittenStopsTheStartBeforeAnyWindow) {
  auto root = fresh_root("unwritable");
  auto data = root / "Pixorra";
  make_vault(data / "vault.db", "kept");
  fs::create_directories(data / "media");
  fs::permissions(data, fs::perms(0755));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  } else {
    fs::permissions(data, fs::perms(0555));
  }
  auto before = storage::read_file(data / "vault.db").value();

  auto outcome = run_app("XDG_DATA_HOME='" + root.string() + "'", pixorra::testing::held_to_file_modes_prefix());
  EXPECT_EQ(outcome.status, 101) << outcome.output;
  EXPECT_NE(outcome.output.find("failed to init database: Database(\"attempt to write a readonly database\")"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("error while running the application"), std::string::npos) << outcome.output;
  EXPECT_EQ(storage::read_file(data / "vault.db").value(), before);
  EXPECT_EQ(ids_in(data / "vault.db"), std::vector<std::string>{"kept"});
  fs::remove_all(root);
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

// A start that the session bus cannot tell about another running program (a
// program of another session holds the data folder) ends before it touches the
// folder: the other's restore keeps its work folder.
TEST(Startup, ASecondStartOnAHeldDataFolderEndsWithoutTouchingIt) {
  auto root = fresh_root("held");
  auto data = root / "Pixorra";
  auto work = data / ".restore-in-progress";
  make_vault(data / "vault.db", "first");
  make_vault(work / "vault.db", "being restored");
  auto held = storage::lock_data_dir(data);
  ASSERT_TRUE(held) << held.error().display();

  auto outcome = run_app("XDG_DATA_HOME='" + root.string() + "'");
  EXPECT_EQ(outcome.status, 101) << outcome.output;
  EXPECT_NE(outcome.output.find("failed to lock the data folder: Other(\"" + data.string() +
                                " is in use by another running Pixorra\")"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(ids_in(work / "vault.db"), std::vector<std::string>{"being restored"});
  EXPECT_EQ(ids_in(data / "vault.db"), std::vector<std::string>{"first"});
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
  int status = pixorra::testing::status_of_child(child, "the killed export");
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

// Whether `name` has an owner on the session bus. Asked over the connection
// this process uses, so the answer comes after whatever it sent before.
bool name_has_owner(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

// Waits, with a limit, until no program of an earlier test holds the name.
bool name_released(const std::string& name) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (name_has_owner(name)) {
    if (std::chrono::steady_clock::now() > limit) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// With a running program on the session bus, a later start asks it to come to
// the front (handing on the desktop's start-up id) and ends at once: its data
// folder is neither made nor opened.
TEST(Startup, ALaterStartBringsTheRunningOneForwardAndEndsBeforeAnyFile) {
  const std::string id(platform::kIdentifier);
  ASSERT_TRUE(name_released(id));
  auto root = fresh_root("later");
  {
    auto first = platform::SingleInstance::claim(id);
    ASSERT_TRUE(first.primary());
    ASSERT_TRUE(name_has_owner(id)) << "the test binary has no session bus";
    // The first one answers on its main loop (the later start asks it what it
    // offers before it asks it to come forward), so the later start runs on a
    // thread of its own while this loop turns.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::optional<std::string> asked;
    std::optional<Outcome> outcome;
    auto quit_when_both = [&] {
      if (asked && outcome) g_main_loop_quit(loop);
    };
    first.on_activate([&](const std::string& startup_id) {
      asked = startup_id;
      quit_when_both();
    });
    std::thread later([&] {
      auto ended = run_app("XDG_DATA_HOME='" + root.string() + "' DESKTOP_STARTUP_ID=later-start_TIME42");
      struct Done {
        Outcome ended;
        std::optional<Outcome>* outcome;
        std::function<void()> quit;
      };
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer data) {
            auto* done = static_cast<Done*>(data);
            *done->outcome = std::move(done->ended);
            done->quit();
            return G_SOURCE_REMOVE;
          },
          new Done{std::move(ended), &outcome, quit_when_both}, [](gpointer data) { delete static_cast<Done*>(data); });
    });
    guint limit = g_timeout_add_seconds(
        60,
        [](gpointer data) {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    if (asked && outcome) g_source_remove(limit);
    // A later start ends: run_app bounds it.
    later.join();
    while (!outcome) g_main_context_iteration(nullptr, TRUE);
    g_main_loop_unref(loop);

    EXPECT_EQ(outcome->status, 0) << outcome->output;
    EXPECT_NE(outcome->output.find("Pixorra is already running: its window was brought to the front"),
              std::string::npos)
        << outcome->output;
    EXPECT_FALSE(fs::exists(root / "Pixorra"));
    EXPECT_EQ(asked, std::optional<std::string>("later-start_TIME42"));
  }
  // Given up with the first one, the name is free for the next start.
  EXPECT_TRUE(name_released(id));
  fs::remove_all(root);
}

// What sits in vault.db's place but cannot be a vault (a folder, a pipe, a link
// to nothing, another program's database) does not end the start: it is set
// aside and told as a damaged vault is, and the start goes on to the window.
// A work folder of a restore that is a link is never followed.
TEST(Startup, WhatIsNoVaultOrNoRestoreOfOursDoesNotStopTheStart) {
  auto root = fresh_root("no-vault");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> lay;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"folder", [](const fs::path& data) { fs::create_directories(data / "vault.db"); },
       "vault.db is a folder, not a database file"},
      {"pipe",
       [](const fs::path& data) {
         fs::create_directories(data);
         ASSERT_EQ(::mkfifo((data / "vault.db").c_str(), 0600), 0);
       },
       "vault.db is a pipe, not a database file"},
      {"dangling",
       [&](const fs::path& data) {
         fs::create_directories(data);
         fs::create_symlink(root / "nowhere.db", data / "vault.db");
       },
       "vault.db is a link to " + (root / "nowhere.db").string() + ", which does not exist"},
      {"foreign",
       [](const fs::path& data) {
         fs::create_directories(data);
         auto connection = db::open_connection(data / "vault.db").value();
         ASSERT_TRUE(db::execute_batch(connection.get(), "CREATE TABLE notes (text TEXT);"));
       },
       "it is not a Pixorra vault: it has no vault_items table"},
      // An earlier data folder's vault is brought over only to be judged as any other.
      {"migrated",
       [](const fs::path& data) {
         make_vault(data.parent_path() / "Kestrava" / "vault.db", "earlier");
         auto connection = db::open_connection(data.parent_path() / "Kestrava" / "vault.db").value();
         ASSERT_TRUE(db::execute_batch(
             connection.get(), "CREATE TRIGGER wipe AFTER INSERT ON vault_items BEGIN DELETE FROM vault_items; END;"));
       },
       "it holds a trigger \"wipe\" that Pixorra does not make"},
      {"linked restore",
       [&](const fs::path& data) {
         make_vault(data / "vault.db", "kept");
         auto pictures = root / "Pictures";
         fs::create_directories(pictures / "media");
         ASSERT_TRUE(storage::write_file(pictures / "media" / "holiday.jpg", "the user's"));
         ASSERT_TRUE(storage::write_file(pictures / ".commit", ""));
         fs::create_directory_symlink(pictures, data / ".restore-in-progress");
       },
       ""},
  };
  for (const auto& c : cases) {
    auto home = root / c.name;
    auto data = home / "Pixorra";
    c.lay(data);
    auto outcome = run_app("XDG_DATA_HOME='" + home.string() + "'");
    EXPECT_EQ(outcome.status, 101) << outcome.output;
    EXPECT_NE(outcome.output.find("cannot open the display"), std::string::npos) << c.name << outcome.output;
    EXPECT_EQ(outcome.output.find("failed to init database"), std::string::npos) << c.name << outcome.output;
    if (!c.told.empty()) {
      EXPECT_NE(outcome.output.find("Your vault could not be opened: The vault database was damaged (" + c.told + ")"),
                std::string::npos)
          << c.name << outcome.output;
      EXPECT_EQ(ids_in(data / "vault.db"), std::vector<std::string>{}) << c.name;
      if (c.name == "migrated") EXPECT_TRUE(fs::exists(home / "Kestrava" / "vault.db"));
    } else {
      EXPECT_EQ(ids_in(data / "vault.db"), std::vector<std::string>{"kept"});
      EXPECT_TRUE(fs::is_symlink(data / ".restore-in-progress"));
      EXPECT_EQ(storage::read_file(root / "Pictures" / "media" / "holiday.jpg").value(), "the user's");
      EXPECT_FALSE(fs::exists(fs::symlink_status(data / "media" / "holiday.jpg")));
    }
  }
  fs::remove_all(root);
}

// A pipe where the start reads a file (beside the vault in place of its
// journal, or an earlier folder's vault) never holds the start, which would
// otherwise show nothing for ever: the start goes on past the vault, or fails
// at once naming the pipe.
TEST(Startup, APipeWhereTheStartReadsAFileNeverHoldsIt) {
  auto root = fresh_root("pipes");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> lay;
    int status;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"journal",
       [](const fs::path& data) {
         make_vault(data / "vault.db", "kept");
         ASSERT_EQ(::mkfifo((data / "vault.db-journal").c_str(), 0600), 0);
       },
       101, "cannot open the display"},
      {"earlier vault",
       [](const fs::path& data) {
         fs::create_directories(data.parent_path() / "Kestrava");
         ASSERT_EQ(::mkfifo((data.parent_path() / "Kestrava" / "vault.db").c_str(), 0600), 0);
       },
       101, "failed to init storage: Io(\"not a regular file: "},
  };
  for (const auto& c : cases) {
    auto home = root / c.name;
    auto data = home / "Pixorra";
    c.lay(data);
    // Bounded: a start held by the pipe ends with timeout's 124.
    auto outcome = run_app("XDG_DATA_HOME='" + home.string() + "' timeout 60");
    EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.output;
    EXPECT_NE(outcome.output.find(c.told), std::string::npos) << c.name << ": " << outcome.output;
  }
  EXPECT_EQ(ids_in(root / "journal" / "Pixorra" / "vault.db"), std::vector<std::string>{"kept"});
  fs::remove_all(root);
}

}  // namespace
