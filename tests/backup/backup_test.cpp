#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>

#include "backup/export.h"
#include "backup/restore.h"
#include "backup/zip_archive.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "storage/unfinished_writes.h"
#include "support/bounded_wait.h"
#include "support/temp_data_home.h"
#include "support/thread_state.h"
#include "support/unblocking_fifo.h"
#include "support/vault_sql.h"

namespace pixorra::backup {
namespace {

namespace fs = std::filesystem;
using testing::TempDataHome;

const fs::path kFixtures = fs::path(PIXORRA_SOURCE_DIR) / "tests" / "fixtures";

struct ZipEntry {
  std::string name;
  std::string content;
  std::string symlink_target;  // non-empty: a symbolic-link entry
};

// Writes a ZIP with libarchive, names exactly as given (hostile ones included).
void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  archive* writer = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(writer), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    if (!e.symlink_target.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink_target.c_str());
      archive_entry_set_perm(entry, 0777);
    } else if (e.name.ends_with('/')) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << e.name;
    if (e.symlink_target.empty() && !e.content.empty()) {
      archive_write_data(writer, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
}

struct ReadEntry {
  std::string name;
  std::string content;
  mode_t mode;
};

// Reads every entry of a ZIP through libarchive's streaming reader (an
// independent path from the restore's).
std::vector<ReadEntry> read_zip(const fs::path& path) {
  ScopedUtf8Locale names_in_utf8;
  std::vector<ReadEntry> out;
  archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  archive_read_set_format_option(reader, "zip", "hdrcharset", "UTF-8");
  EXPECT_EQ(archive_read_open_filename(reader, path.c_str(), 1 << 16), ARCHIVE_OK) << archive_error_string(reader);
  archive_entry* entry = nullptr;
  int status;
  while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) name = archive_entry_pathname(entry);
    ReadEntry read{name != nullptr ? name : "<no name>", {}, archive_entry_mode(entry)};
    char buffer[4096];
    la_ssize_t got;
    while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) read.content.append(buffer, got);
    out.push_back(std::move(read));
  }
  archive_read_free(reader);
  return out;
}

std::vector<std::string> names_of(const std::vector<ReadEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// Bytes that do not compress, as media files hold.
std::string random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    auto value = random();
    std::memcpy(&bytes[i], &value, 8);
  }
  return bytes;
}

void put(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(storage::write_file(path, content));
}

std::string content_of(const fs::path& path) {
  return storage::read_file(path).value_or("<unreadable>");
}

db::VaultItem item(std::string id) {
  db::VaultItem i;
  i.id = std::move(id);
  i.prompt = "prompt of " + i.id;
  i.file_path = "/f/" + i.id + ".png";
  i.created_at = "2025-01-01T00:00:00+00:00";
  return i;
}

std::vector<std::string> listed_ids(db::Database& db) {
  std::vector<std::string> ids;
  auto items = db.list_vault_items(std::nullopt, false).value();
  for (const auto& i : items) ids.push_back(i.id);
  std::ranges::sort(ids);
  return ids;
}

std::vector<fs::path> pre_import_dirs(const fs::path& data) {
  std::vector<fs::path> dirs;
  for (const auto& e : fs::directory_iterator(data)) {
    if (e.path().filename().string().starts_with("pre_import_backup_")) dirs.push_back(e.path());
  }
  return dirs;
}

// Hidden names in the data directory: work folders and temporary files that
// an interrupted write would leave. The data directory holds none of its own.
std::vector<std::string> work_files_left(const fs::path& data) {
  std::vector<std::string> left;
  for (auto it = fs::recursive_directory_iterator(data); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".")) left.push_back(fs::relative(it->path(), data).string());
  }
  return left;
}

// The names in a folder, sorted.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Adds rows of 10 kB until the database holds about `megabytes`.
void grow_vault(const fs::path& path, int megabytes) {
  auto connection = db::open_connection(path).value();
  auto sql = "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(megabytes * 100) +
             ") INSERT INTO vault_items (id, prompt, file_path, media_type, is_favorite, is_template, created_at) "
             "SELECT printf('bulk-%06d', i), hex(randomblob(5000)), '/f.png', 'image', 0, 0, "
             "'2025-01-01T00:00:00+00:00' FROM n; COMMIT;";
  ASSERT_TRUE(db::execute_batch(connection.get(), sql.c_str()));
}

// A vault whose page 2 is zeroed, as a torn write would leave it.
std::string damaged_vault(const fs::path& path) {
  {
    auto db = db::Database::open(path).value();
    for (int i = 0; i < 40; ++i) {
      auto row = item("row-" + std::to_string(i));
      row.prompt = std::string(500, 'p');
      EXPECT_TRUE(db->insert_vault_item(row));
    }
  }
  auto bytes = content_of(path);
  EXPECT_GT(bytes.size(), 3 * 4096u);
  std::fill(bytes.begin() + 4096, bytes.begin() + 8192, '\0');
  return bytes;
}

std::string foreign_database(const fs::path& path) {
  auto connection = db::open_connection(path).value();
  EXPECT_TRUE(db::execute_batch(connection.get(), "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x');"));
  connection.reset();
  return content_of(path);
}

// From now on a write that takes a file of this process past `bytes` kills
// the process (SIGXFSZ), in the middle of that write.
void cap_file_sizes(rlim_t bytes) {
  const rlimit size{bytes, bytes}, no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::setrlimit(RLIMIT_FSIZE, &size);
  ::signal(SIGXFSZ, SIG_DFL);
}

// Runs `work` (answering whether it succeeded) in a child process; answers
// whether the child was killed by a write past the cap that `work` set
// (cap_file_sizes): killed mid-write, as a kill or a power cut then would.
bool killed_by_file_size(const std::function<bool()>& work) {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) ::_exit(work() ? 0 : 1);
  int status = testing::status_of_child(child, "the child doing the work");
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

// Sets the restore's step hook for the scope.
class ScopedRestoreHook {
 public:
  explicit ScopedRestoreHook(std::function<void(std::string_view)> hook) { set_restore_hook(std::move(hook)); }
  ~ScopedRestoreHook() { set_restore_hook(nullptr); }
};

// Holds a restore at the first step that `holds_at` accepts until released,
// at the latest when this ends, however the test ends. What the held thread
// uses of it is shared with the hook, so this may end first: declared after
// the restore's future, it lets the restore go before that future's end
// waits for it.
class HeldRestore {
 public:
  explicit HeldRestore(std::function<bool(std::string_view)> holds_at)
      : hook_([hold = hold_, holds_at = std::move(holds_at)](std::string_view step) {
          if (!holds_at(step) || hold->reached_once.exchange(true)) return;
          hold->reached.set_value();
          EXPECT_EQ(hold->released.wait_for(testing::kWaitLimit), std::future_status::ready)
              << "the restore was never released";
        }) {}
  HeldRestore(const HeldRestore&) = delete;
  HeldRestore& operator=(const HeldRestore&) = delete;
  ~HeldRestore() { release(); }

  // Waits until `restore` stands at its hold (`step` names it). A restore
  // that ends first fails the test with its answer; one that does neither
  // within kWaitLimit ends the binary, as it still uses the test's objects.
  ::testing::AssertionResult reached(std::future<Result<void>>& restore, const std::string& step) {
    auto ready = [](auto& future) { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    if (!testing::eventually("the restore to reach " + step, [&] { return ready(reached_) || ready(restore); })) {
      testing::give_up_waiting("the restore to reach " + step, testing::kWaitLimit);
    }
    if (ready(reached_)) return ::testing::AssertionSuccess();
    auto ended = restore.get();
    return ::testing::AssertionFailure() << "the restore ended before " << step << ": "
                                         << (ended ? "done" : ended.error().display());
  }

  void release() {
    if (!hold_->released_once.exchange(true)) hold_->release.set_value();
  }

 private:
  struct Hold {
    std::atomic<bool> reached_once = false;
    std::promise<void> reached;
    std::atomic<bool> released_once = false;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
  };
  std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
  std::future<void> reached_ = hold_->reached.get_future();
  ScopedRestoreHook hook_;
};

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = storage::app_data_dir().value();
    db_ = db::Database::open(data_ / "vault.db").value();
  }

  // A listing of the vault made while a restore stood held at a step.
  struct ListingBesideARestore {
    bool held = false;  // the restore reached the step
    bool answered_while_held = false;
    Result<void> restored;
    Result<std::vector<db::VaultItem>> listed;
  };

  // Restores `archive`, held at the first step `holds_at` accepts (`step`
  // names it); lists the vault while it is held, for up to 20 s, then lets the
  // restore finish.
  ListingBesideARestore list_beside_a_restore(const fs::path& archive, std::function<bool(std::string_view)> holds_at,
                                              const std::string& step) {
    ListingBesideARestore run;
    std::future<Result<void>> restore;
    std::future<Result<std::vector<db::VaultItem>>> listed;
    HeldRestore held(std::move(holds_at));
    restore = std::async(std::launch::async, [&] { return import_vault_backup(*db_, archive); });
    if (auto reached = held.reached(restore, step); !reached) {
      ADD_FAILURE() << reached.message();
      return run;
    }
    run.held = true;
    listed = std::async(std::launch::async, [&] { return db_->list_vault_items(std::nullopt, false); });
    run.answered_while_held = listed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    held.release();
    run.restored = testing::get_within(restore, "the restore");
    run.listed = testing::get_within(listed, "the listing");
    return run;
  }

  TempDataHome home_;
  fs::path data_;
  std::unique_ptr<db::Database> db_;
};

TEST_F(BackupTest, ExportOfAFreshDataDirectoryIsAnEmptyArchive) {
  db_.reset();
  fs::remove(data_ / "vault.db");
  auto db = db::Database::open(home_.root() / "elsewhere.db").value();
  auto destination = home_.root() / "new" / "folder" / "backup.zip";
  auto result = export_vault_backup(*db, destination);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_TRUE(read_zip(destination).empty());
  EXPECT_GT(fs::file_size(destination), 0u);
}

TEST_F(BackupTest, ExportHoldsTheVaultFilesAndNothingElse) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  put(data_ / "brand_kit.json", R"({"name":"kit"})");
  put(data_ / "media" / "sub" / "a.png", "image a");
  fs::create_directories(data_ / "media" / "empty");
  put(data_ / "thumbnails" / "a_thumb.jpg", "thumb a");
  put(data_ / "brand" / "watermark.png", "mark");
  put(data_ / "secrets.json", R"({"xai_api_key":"secret"})");
  put(data_ / "pre_import_backup_20250101_000000" / "vault.db", "old");
  put(data_ / "notes.txt", "not archived");

  auto destination = home_.root() / "backup.zip";
  ASSERT_TRUE(export_vault_backup(*db_, destination));
  EXPECT_EQ(fs::status(destination).permissions(), fs::perms(0600));
  auto entries = read_zip(destination);
  EXPECT_EQ(names_of(entries), (std::vector<std::string>{"vault.db", "brand_kit.json", "media/sub/a.png",
                                                         "thumbnails/a_thumb.jpg", "brand/watermark.png"}));
  for (const auto& e : entries) EXPECT_EQ(e.mode, AE_IFREG | 0644) << e.name;
  EXPECT_EQ(entries[2].content, "image a");
  EXPECT_EQ(entries[0].content, content_of(data_ / "vault.db"));
}

// In WAL mode committed rows wait in "-wal" for a checkpoint; the archive
// holds them all the same.
TEST_F(BackupTest, ExportOfAVaultInWalModeHoldsEveryCommittedRow) {
  db_.reset();
  {
    auto connection = db::open_connection(data_ / "vault.db").value();
    ASSERT_TRUE(db::execute_batch(connection.get(), "PRAGMA journal_mode=WAL;"));
  }
  db_ = db::Database::open(data_ / "vault.db").value();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(db_->insert_vault_item(item("item-" + std::to_string(i))));
  ASSERT_TRUE(fs::exists(data_ / "vault.db-wal"));

  auto destination = home_.root() / "backup.zip";
  ASSERT_TRUE(export_vault_backup(*db_, destination));
  auto entries = read_zip(destination);
  ASSERT_FALSE(entries.empty());
  ASSERT_EQ(entries[0].name, "vault.db");
  put(home_.root() / "archived.db", entries[0].content);
  auto archived = db::Database::open(home_.root() / "archived.db").value();
  EXPECT_EQ(listed_ids(*archived).size(), 8u);
}

TEST_F(BackupTest, ExportNamesAreUtf8WithInvalidBytesReplaced) {
  put(data_ / "media" / "caf\xc3\xa9.png", "accented");
  put(data_ / "media" / "bad\xff.png", "invalid");
  auto destination = home_.root() / "backup.zip";
  ASSERT_TRUE(export_vault_backup(*db_, destination));
  auto names = names_of(read_zip(destination));
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"media/bad\xef\xbf\xbd.png", "media/caf\xc3\xa9.png", "vault.db"}));

  // The restore reads the same names back.
  fs::remove_all(data_ / "media");
  auto restored = import_vault_backup(*db_, destination);
  ASSERT_TRUE(restored.has_value()) << restored.error().display();
  EXPECT_EQ(content_of(data_ / "media" / "caf\xc3\xa9.png"), "accented");
  EXPECT_EQ(content_of(data_ / "media" / "bad\xef\xbf\xbd.png"), "invalid");
}

// The ZIP date and time fields are local time to most writers; ours must show UTC.
TEST_F(BackupTest, ExportTimesAreUtcWhateverTheTimeZone) {
  put(data_ / "media" / "a.png", "a");
  auto destination = home_.root() / "backup.zip";
  std::time_t before = std::time(nullptr);
  {
    testing::ScopedEnv tz("TZ", "Asia/Tokyo");
    tzset();
    ASSERT_TRUE(export_vault_backup(*db_, destination));
  }
  tzset();
  auto bytes = content_of(destination);
  auto at = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(at, std::string::npos);
  auto u16 = [&](std::size_t offset) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[offset])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[offset + 1])) << 8;
  };
  unsigned dos_time = u16(at + 12), dos_date = u16(at + 14);
  std::tm utc{};
  gmtime_r(&before, &utc);
  EXPECT_EQ((dos_date >> 9) + 1980, static_cast<unsigned>(utc.tm_year + 1900));
  EXPECT_EQ(dos_date & 0x1F, static_cast<unsigned>(utc.tm_mday));
  int minutes = static_cast<int>((dos_time >> 11) * 60 + ((dos_time >> 5) & 0x3F));
  EXPECT_LE(std::abs(minutes - (utc.tm_hour * 60 + utc.tm_min)), 1);
}

// The data folder holds the program's own files (the live database, the work
// folder of a restore): no backup is written anywhere inside it, nor over a
// file of the vault reached from outside.
TEST_F(BackupTest, ExportIntoTheDataFolderOrOverAVaultFileIsRefusedAndLosesNothing) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  put(data_ / "media" / "a.png", "image a");
  fs::create_hard_link(data_ / "media" / "a.png", home_.root() / "linked.png");
  fs::create_directory_symlink(data_, home_.root() / "data-link");
  auto database_before = content_of(data_ / "vault.db");

  struct Case {
    fs::path destination;
    std::string refusal;
  };
  const std::string inside = "The backup cannot be written into the vault's data folder: ";
  for (const auto& c :
       {Case{data_ / "vault.db", inside}, Case{data_ / "media" / "a.png", inside},
        Case{data_ / "media" / ".." / "vault.db", inside}, Case{data_ / ".restore-in-progress" / "vault.db", inside},
        Case{data_ / ".restore-in-progress" / ".commit", inside}, Case{data_ / "backup.zip", inside},
        Case{data_ / "new" / "folder" / "backup.zip", inside}, Case{home_.root() / "data-link" / "backup.zip", inside},
        Case{home_.root() / "linked.png", "The backup cannot be written over a file of the vault: "}}) {
    auto result = export_vault_backup(*db_, c.destination);
    ASSERT_FALSE(result.has_value()) << c.destination;
    EXPECT_EQ(result.error().display(), c.refusal + c.destination.string());
  }
  EXPECT_EQ(content_of(data_ / "vault.db"), database_before);
  EXPECT_EQ(content_of(data_ / "media" / "a.png"), "image a");
  EXPECT_EQ(listed_ids(*db_), std::vector<std::string>{"kept"});
  for (const auto& made : {data_ / ".restore-in-progress", data_ / "backup.zip", data_ / "new"}) {
    EXPECT_FALSE(fs::exists(made)) << made;
  }
  EXPECT_EQ(work_files_left(data_), std::vector<std::string>{});
}

// An export killed half-way leaves the destination as it was: the earlier
// backup there is neither truncated nor replaced by a partial archive. The
// next start removes the partial archive it was writing beside it, and no
// other file of that folder.
TEST_F(BackupTest, AKilledExportLeavesTheDestinationAsItWasAndItsTemporaryFileGoesAtTheNextStart) {
  put(data_ / "media" / "big.mp4", random_bytes(4 << 20));
  auto folder = home_.root() / "exports";
  auto destination = folder / "backup.zip";
  put(destination, "earlier backup");
  db_.reset();

  // Killed once it has written 1 MiB of the archive.
  auto exporting = [&] {
    auto db = db::Database::open(data_ / "vault.db");
    cap_file_sizes(1 << 20);
    return db.has_value() && export_vault_backup(**db, destination).has_value();
  };
  auto partly_written = [&] {
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::error_code ec;
      if (entry.path() == destination ? content_of(destination) != "earlier backup" : fs::file_size(entry, ec) > 0) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(killed_by_file_size(exporting)) << "the export ended before it wrote 1 MiB";
  ASSERT_TRUE(partly_written()) << "killed before it wrote the archive";
  EXPECT_EQ(content_of(destination), "earlier backup");
  ASSERT_EQ(files_in(folder).size(), 2u) << "the partial archive beside the destination";

  // Named as ours are, but the user's own.
  put(folder / ".backup.zip.tmp-Mine01", "the user's");
  put(folder / ".unfinished.txt", "the user's");
  ASSERT_TRUE(storage::remove_unfinished_writes(data_));  // the next start
  EXPECT_EQ(files_in(folder), (std::vector<std::string>{".backup.zip.tmp-Mine01", ".unfinished.txt", "backup.zip"}));
  EXPECT_EQ(content_of(destination), "earlier backup");
  EXPECT_EQ(work_files_left(data_), std::vector<std::string>{});
}

// A failed export leaves nothing beside its destination, nor a note of it.
TEST_F(BackupTest, AFailedExportLeavesNoFileBehind) {
  put(data_ / "media" / "a.png", "a");
  auto folder = home_.root() / "exports";
  fs::create_directories(folder);
  // A destination that is a folder: the archive is written, then cannot take its place.
  auto result = export_vault_backup(*db_, folder);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(files_in(home_.root()), (std::vector<std::string>{"Pixorra", "exports"}));
  EXPECT_EQ(files_in(folder), std::vector<std::string>{});
  EXPECT_EQ(work_files_left(data_), std::vector<std::string>{});
}

TEST_F(BackupTest, ExportToAnUncreatableDestinationIsAnIoError) {
  put(home_.root() / "file", "x");
  auto result = export_vault_backup(*db_, home_.root() / "file" / "backup.zip");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
}

TEST_F(BackupTest, RestoreBringsBackTheExportedVault) {
  ASSERT_TRUE(db_->insert_vault_item(item("one")));
  ASSERT_TRUE(db_->insert_vault_item(item("two")));
  put(data_ / "brand_kit.json", "kit v1");
  put(data_ / "media" / "one.png", "one v1");
  auto archive = home_.root() / "backup.zip";
  ASSERT_TRUE(export_vault_backup(*db_, archive));

  ASSERT_TRUE(db_->delete_vault_item("two"));
  ASSERT_TRUE(db_->insert_vault_item(item("three")));
  put(data_ / "brand_kit.json", "kit v2");
  put(data_ / "media" / "one.png", "one v2");
  put(data_ / "media" / "later.png", "added after the backup");

  auto result = import_vault_backup(*db_, archive);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(listed_ids(*db_), (std::vector<std::string>{"one", "two"}));  // no restart needed
  EXPECT_EQ(content_of(data_ / "brand_kit.json"), "kit v1");
  EXPECT_EQ(content_of(data_ / "media" / "one.png"), "one v1");
  EXPECT_EQ(content_of(data_ / "media" / "later.png"), "added after the backup");

  auto saved = pre_import_dirs(data_);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(content_of(saved[0] / "brand_kit.json"), "kit v2");
  // What the restore writes is private.
  EXPECT_EQ(fs::status(saved[0]).permissions(), fs::perms(0700));
  for (const auto& file : {saved[0] / "vault.db", saved[0] / "brand_kit.json", data_ / "vault.db",
                           data_ / "brand_kit.json", data_ / "media" / "one.png"}) {
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600)) << file;
  }
  auto copy = db::Database::open(saved[0] / "vault.db").value();
  EXPECT_EQ(listed_ids(*copy), (std::vector<std::string>{"one", "three"}));
}

TEST_F(BackupTest, RestoreOfAMissingArchiveChangesNothing) {
  auto missing = home_.root() / "no such backup.zip";
  auto result = import_vault_backup(*db_, missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Backup not found: " + missing.string());
  EXPECT_TRUE(pre_import_dirs(data_).empty());
}

TEST_F(BackupTest, RestoreOfAFileThatIsNoZipIsAZipError) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  put(home_.root() / "not.zip", "plain text, no archive");
  auto result = import_vault_backup(*db_, home_.root() / "not.zip");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Zip);
  // The archive is checked before anything is copied or replaced.
  EXPECT_TRUE(pre_import_dirs(data_).empty());
  EXPECT_EQ(listed_ids(*db_), std::vector<std::string>{"kept"});
}

TEST_F(BackupTest, RestoreRefusesNamesThatLeaveTheDataDirectoryBeforeWritingAnything) {
  fs::create_directories(home_.root() / "outside");
  fs::create_directories(data_ / "media");
  fs::create_symlink(home_.root() / "outside", data_ / "media" / "out");
  put(home_.root() / "outside" / "target.png", "outside file");
  fs::create_symlink(home_.root() / "outside" / "target.png", data_ / "media" / "link.png");

  struct Case {
    const char* name;
    std::string hostile;
  };
  for (const auto& c :
       {Case{"parent", "../evil.txt"}, Case{"deep parent", "media/../../evil.txt"}, Case{"absolute", "/tmp/evil.txt"},
        Case{"skipped but hostile", "other/../../evil.txt"}, Case{"through a directory link", "media/out/evil.txt"},
        Case{"onto a file link", "media/link.png"}}) {
    auto archive = home_.root() / "hostile.zip";
    make_zip(archive,
             {{"media/first.txt", "written first?", ""}, {"vault.db", "not a database", ""}, {c.hostile, "evil", ""}});
    auto result = import_vault_backup(*db_, archive);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), ErrorKind::Zip) << c.name;
    EXPECT_FALSE(fs::exists(data_ / "media" / "first.txt")) << c.name;
    EXPECT_FALSE(fs::exists(home_.root() / "evil.txt")) << c.name;
    EXPECT_FALSE(fs::exists(home_.root() / "outside" / "evil.txt")) << c.name;
    EXPECT_EQ(content_of(home_.root() / "outside" / "target.png"), "outside file") << c.name;
    EXPECT_TRUE(db_->list_vault_items(std::nullopt, false).has_value()) << c.name;
  }

  auto nul = import_vault_backup(*db_, kFixtures / "backup_nul_name.zip");
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().kind(), ErrorKind::Zip);
  EXPECT_FALSE(fs::exists(data_ / "media" / "ok.txt"));
  EXPECT_FALSE(fs::exists(data_ / "media" / "a.txt"));
}

TEST_F(BackupTest, RestoreWritesOnlyWhatAnExportWrites) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  auto archive = home_.root() / "planted.zip";
  make_zip(archive, {{"secrets.json", R"({"xai_api_key":"planted"})", ""},
                     {"notes.txt", "x", ""},
                     {"pre_import_backup_1/vault.db", "x", ""},
                     {"media", "a file named like a tree", ""},
                     {"media/", "", ""},
                     {"media/link", "", "/etc/passwd"},
                     {"thumbnails/sub/", "", ""},
                     {"media/new.png", "new", ""},
                     {"brand/wm.png", "mark", ""}});
  auto result = import_vault_backup(*db_, archive);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_FALSE(fs::exists(data_ / "secrets.json"));
  EXPECT_FALSE(fs::exists(data_ / "notes.txt"));
  EXPECT_FALSE(fs::exists(data_ / "pre_import_backup_1"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "media" / "link")));
  EXPECT_TRUE(fs::is_directory(data_ / "thumbnails" / "sub"));
  EXPECT_EQ(content_of(data_ / "media" / "new.png"), "new");
  EXPECT_EQ(content_of(data_ / "brand" / "wm.png"), "mark");
  // No "vault.db" in the archive: the current database stays in use.
  EXPECT_EQ(listed_ids(*db_), std::vector<std::string>{"kept"});
}

TEST_F(BackupTest, RestoreOfADatabaseThatCannotServeAsTheVaultChangesNothing) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  put(data_ / "brand_kit.json", "kit before");
  struct Case {
    const char* name;
    std::string database;
  };
  for (const auto& c : {Case{"empty", ""}, Case{"text", std::string(8192, 'x')},
                        Case{"another program's database", foreign_database(home_.root() / "foreign.db")},
                        Case{"damaged vault", damaged_vault(home_.root() / "damaged.db")}}) {
    auto archive = home_.root() / "bad_db.zip";
    make_zip(archive,
             {{"vault.db", c.database, ""}, {"brand_kit.json", "kit of the backup", ""}, {"media/a.png", "a", ""}});
    auto result = import_vault_backup(*db_, archive);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), ErrorKind::Database) << c.name;
    EXPECT_EQ(listed_ids(*db_), std::vector<std::string>{"kept"}) << c.name;
    EXPECT_EQ(content_of(data_ / "brand_kit.json"), "kit before") << c.name;
    EXPECT_FALSE(fs::exists(data_ / "media" / "a.png")) << c.name;
    EXPECT_EQ(work_files_left(data_), std::vector<std::string>{}) << c.name;
  }
  db_.reset();
  auto restarted = db::Database::open(data_ / "vault.db");
  ASSERT_TRUE(restarted.has_value()) << restarted.error().display();
  EXPECT_EQ(listed_ids(**restarted), std::vector<std::string>{"kept"});
}

TEST_F(BackupTest, RestoreFromAPipeOrAFolderFailsAtOnce) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  testing::UnblockingFifo pipe(home_.root() / "pipe.zip");
  fs::create_directories(home_.root() / "folder.zip");
  for (const auto& source : {pipe.path(), home_.root() / "folder.zip"}) {
    auto result = import_vault_backup(*db_, source);
    ASSERT_FALSE(result.has_value()) << source;
    EXPECT_EQ(result.error().display(), "IO error: not a regular file: " + source.string());
    EXPECT_EQ(listed_ids(*db_), std::vector<std::string>{"kept"});
    EXPECT_TRUE(pre_import_dirs(data_).empty());
  }
  EXPECT_FALSE(pipe.was_opened());
}

TEST_F(BackupTest, ListsAnswerWhileARestoreExtracts) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  auto archive = home_.root() / "backup.zip";
  make_zip(archive, {{"media/a.png", "a", ""}, {"media/b.png", "b", ""}});
  auto run = list_beside_a_restore(
      archive, [](std::string_view step) { return step.starts_with("extracted"); }, "its first extracted entry");
  ASSERT_TRUE(run.held);
  EXPECT_TRUE(run.answered_while_held) << "the listing waited for the restore's extraction";
  EXPECT_TRUE(run.restored.has_value()) << run.restored.error().display();
  EXPECT_TRUE(run.listed.has_value()) << run.listed.error().display();
  EXPECT_EQ(content_of(data_ / "media" / "b.png"), "b");
}

// A backup without a database keeps the vault in use, and its pre-import
// copy of a large vault takes a while: lists answer while it is made (writes
// stay held), and the copy is the vault as it was.
TEST_F(BackupTest, ListsAnswerWhileARestoreCopiesTheVaultAside) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  auto archive = home_.root() / "media-only.zip";
  make_zip(archive, {{"media/a.png", "a", ""}});
  auto run = list_beside_a_restore(
      archive, [](std::string_view step) { return step == "saved the pre-import copies"; }, "its pre-import copies");
  ASSERT_TRUE(run.held);
  EXPECT_TRUE(run.answered_while_held) << "the listing waited for the pre-import copy";
  ASSERT_TRUE(run.restored.has_value()) << run.restored.error().display();
  ASSERT_TRUE(run.listed.has_value()) << run.listed.error().display();
  EXPECT_EQ(run.listed->size(), 1u);
  auto copies = pre_import_dirs(data_);
  ASSERT_EQ(copies.size(), 1u);
  auto copy = db::Database::open(copies[0] / "vault.db").value();
  EXPECT_EQ(listed_ids(*copy), std::vector<std::string>{"kept"});
  EXPECT_EQ(listed_ids(*db_), std::vector<std::string>{"kept"});
}

// What is saved while a restore runs lands in the restored vault (the save
// waits for it), never only in the vault that the restore replaces.
TEST_F(BackupTest, SavesMadeWhileARestoreRunsAreInTheRestoredVault) {
  ASSERT_TRUE(db_->insert_vault_item(item("backed-up")));
  put(data_ / "media" / "big.bin", random_bytes(8 << 20));
  auto archive = home_.root() / "backup.zip";
  ASSERT_TRUE(export_vault_backup(*db_, archive));
  ASSERT_TRUE(db_->insert_vault_item(item("replaced")));

  // The saves start once the restore is extracting, and the extraction goes on
  // once the first of them waits for it.
  std::atomic<bool> restored = false;
  std::atomic<int> issued = 0;
  std::promise<void> begun;
  std::once_flag begin_once;
  auto begin = [&] { std::call_once(begin_once, [&] { begun.set_value(); }); };
  std::atomic<pid_t> saver_id = 0;
  std::once_flag held_once;
  ScopedRestoreHook hook([&](std::string_view step) {
    if (!step.starts_with("extracted")) return;
    std::call_once(held_once, [&] {
      begin();
      EXPECT_TRUE(testing::eventually([&] { return issued > 0; })) << "no save was made";
      EXPECT_TRUE(testing::wait_until_blocked(saver_id)) << "the first save never waited for the restore";
    });
  });
  std::vector<std::string> acknowledged;
  std::uint32_t counted_acknowledged = 0;
  auto saver = std::async(std::launch::async, [&, started = begun.get_future()]() mutable {
    testing::get_within(started, "the restore to begin extracting");
    saver_id = testing::current_thread_id();
    for (int n = 0; !restored; ++n) {
      ++issued;
      auto id = "saved-" + std::to_string(n);
      if (db_->insert_vault_item(item(id))) acknowledged.push_back(id);
      if (db_->record_usage("image_generation", 1)) ++counted_acknowledged;
    }
  });
  auto result = import_vault_backup(*db_, archive);
  restored = true;
  begin();
  testing::get_within(saver, "the saves made beside the restore");
  ASSERT_TRUE(result.has_value()) << result.error().display();
  ASSERT_GT(issued, 0);

  auto ids = listed_ids(*db_);
  EXPECT_FALSE(std::ranges::binary_search(ids, "replaced"));
  EXPECT_TRUE(std::ranges::binary_search(ids, "backed-up"));
  for (const auto& id : acknowledged) EXPECT_TRUE(std::ranges::binary_search(ids, id)) << id << " vanished";
  EXPECT_EQ(db_->get_usage_stats().value().image_generations, counted_acknowledged);
}

TEST_F(BackupTest, RestoreRefusesAnArchiveLargerThanTheFreeSpace) {
  auto result = import_vault_backup(*db_, kFixtures / "backup_huge_declared.zip");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().display().starts_with("Not enough free space to restore this backup"))
      << result.error().display();
  EXPECT_FALSE(fs::exists(data_ / "media" / "huge-1.bin"));
  EXPECT_EQ(work_files_left(data_), std::vector<std::string>{});
  EXPECT_TRUE(pre_import_dirs(data_).empty());
}

// Each step of a restore is a point at which the process can die. Whatever the
// step, the next start finds the vault as it was or as the backup holds it,
// never a mix, and no work files.
TEST_F(BackupTest, ARestoreKilledAtAnyStepLeavesTheOldOrTheNewVaultAfterTheNextStart) {
  ASSERT_TRUE(db_->insert_vault_item(item("new")));
  put(data_ / "brand_kit.json", "kit new");
  put(data_ / "media" / "new.png", "new");
  put(data_ / "media" / "shared.png", "shared new");
  put(data_ / "thumbnails" / "new_thumb.jpg", "thumb new");
  auto archive = home_.root() / "new.zip";
  ASSERT_TRUE(export_vault_backup(*db_, archive));
  db_.reset();

  auto make_old_vault = [&] {
    fs::remove_all(data_);
    auto old = db::Database::open(data_ / "vault.db").value();
    ASSERT_TRUE(old->insert_vault_item(item("old-1")));
    ASSERT_TRUE(old->insert_vault_item(item("old-2")));
    put(data_ / "brand_kit.json", "kit old");
    put(data_ / "media" / "shared.png", "shared old");
    put(data_ / "media" / "old.png", "old");
  };
  // The vault, and what the pre-import folders hold: the old vault once the
  // new one is in, nothing while the old one stays.
  using State = std::tuple<std::vector<std::string>, std::string, std::string, bool, bool, std::vector<std::string>>;
  auto state = [&]() -> State {
    std::vector<std::string> saved;
    for (const auto& dir : pre_import_dirs(data_)) {
      auto copy = db::Database::open(dir / "vault.db");
      for (const auto& id : copy ? listed_ids(**copy) : std::vector<std::string>{"<no copy>"}) saved.push_back(id);
      saved.push_back(content_of(dir / "brand_kit.json"));
    }
    auto db = db::Database::open(data_ / "vault.db");
    if (!db) return {{"<" + db.error().display() + ">"}, "", "", false, false, saved};
    return {listed_ids(**db),
            content_of(data_ / "brand_kit.json"),
            content_of(data_ / "media" / "shared.png"),
            fs::exists(data_ / "media" / "new.png"),
            fs::exists(data_ / "thumbnails" / "new_thumb.jpg"),
            saved};
  };
  const State old_state{{"old-1", "old-2"}, "kit old", "shared old", false, false, {}};
  const State new_state{{"new"}, "kit new", "shared new", true, true, {"old-1", "old-2", "kit old"}};

  int kept_old = 0, finished_new = 0;
  for (int kill_at = 1;; ++kill_at) {
    ASSERT_LT(kill_at, 200);
    make_old_vault();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int steps = 0;
      set_restore_hook([&](std::string_view) {
        if (++steps == kill_at) ::kill(::getpid(), SIGKILL);
      });
      auto db = db::Database::open(data_ / "vault.db");
      bool restored = db.has_value() && import_vault_backup(**db, archive).has_value();
      ::_exit(restored ? 0 : 1);
    }
    int status = testing::status_of_child(child, "the restore killed at a step");

    auto recovered = finish_interrupted_restore(data_);  // the next start
    ASSERT_TRUE(recovered.has_value()) << recovered.error().display();
    auto now = state();
    EXPECT_EQ(work_files_left(data_), std::vector<std::string>{}) << "killed at step " << kill_at;
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(now, new_state);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    if (now == old_state) {
      ++kept_old;
    } else {
      EXPECT_EQ(now, new_state) << "killed at step " << kill_at;
      ++finished_new;
    }
  }
  EXPECT_GT(kept_old, 0);
  EXPECT_GT(finished_new, 0);
}

// A restore of a backup without a database copies the current one aside.
// Killed while it writes that copy, it leaves nothing after the next start:
// no temporary file, no pre-import folder of a restore that never happened.
TEST_F(BackupTest, ARestoreKilledDuringItsPreImportCopyLeavesNothingBehindAfterTheNextStart) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  grow_vault(data_ / "vault.db", 4);
  put(data_ / "brand_kit.json", "kit");
  auto archive = home_.root() / "media-only.zip";
  make_zip(archive, {{"media/new.png", "new", ""}});
  db_.reset();

  // Killed once it has copied 1 MiB of the vault.
  auto restoring = [&] {
    auto db = db::Database::open(data_ / "vault.db");
    cap_file_sizes(1 << 20);
    return db.has_value() && import_vault_backup(**db, archive).has_value();
  };
  auto copying = [&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (storage::is_temporary_file_name(it->path().filename().string())) return true;
    }
    return false;
  };
  ASSERT_TRUE(killed_by_file_size(restoring)) << "the restore ended before it wrote 1 MiB";
  ASSERT_TRUE(copying()) << "killed before it copied the vault";

  ASSERT_TRUE(finish_interrupted_restore(data_));  // the next start
  EXPECT_EQ(work_files_left(data_), std::vector<std::string>{});
  EXPECT_EQ(pre_import_dirs(data_), std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(data_ / "media" / "new.png"));
  auto db = db::Database::open(data_ / "vault.db").value();
  EXPECT_EQ(db->list_vault_items(std::nullopt, false).value().size(), 401u);
}

// A restore that runs out of room fails with its error and leaves the vault
// as it was, with no pre-import folder and no work files. (A file size limit
// stands in for a full disk: the writes fail the same way.)
TEST_F(BackupTest, ARestoreThatRunsOutOfRoomLeavesNothingBehind) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  grow_vault(data_ / "vault.db", 4);
  put(data_ / "brand_kit.json", "kit");
  auto archive = home_.root() / "media-only.zip";
  make_zip(archive, {{"media/new.png", "new", ""}, {"brand_kit.json", "kit of the backup", ""}});
  db_.reset();

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    auto db = db::Database::open(data_ / "vault.db");
    rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto result = db ? import_vault_backup(**db, archive) : Result<void>(fail(db.error()));
    auto text = result ? std::string("restored") : result.error().display();
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  testing::status_of_child(child, "the restore without room");  // its few bytes of report wait in the pipe
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(report[0]);
  EXPECT_EQ(text, "IO error: File too large (os error 27)");

  EXPECT_EQ(pre_import_dirs(data_), std::vector<fs::path>{});
  EXPECT_EQ(work_files_left(data_), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(data_ / "media" / "new.png"));
  EXPECT_EQ(content_of(data_ / "brand_kit.json"), "kit");
  auto db = db::Database::open(data_ / "vault.db").value();
  EXPECT_EQ(db->list_vault_items(std::nullopt, false).value().size(), 401u);
}

TEST_F(BackupTest, RestoreReadsEveryCompressionMethod) {
  auto result = import_vault_backup(*db_, kFixtures / "backup_methods.zip");
  ASSERT_TRUE(result.has_value()) << result.error().display();
  auto repeat = [](std::string line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += line;
    return out;
  };
  EXPECT_EQ(content_of(data_ / "media" / "stored.txt"), "stored entry\n");
  EXPECT_EQ(content_of(data_ / "media" / "deflate.txt"), repeat("deflate entry\n", 10));
  EXPECT_EQ(content_of(data_ / "media" / "bzip2.txt"), repeat("bzip2 entry\n", 10));
  EXPECT_EQ(content_of(data_ / "thumbnails" / "xz.txt"), repeat("xz entry\n", 10));
  EXPECT_EQ(content_of(data_ / "brand" / "zstd.txt"), repeat("zstd entry\n", 10));
}

TEST_F(BackupTest, RestoreStopsAnEntryThatInflatesPastItsDeclaredSize) {
  put(data_ / "media" / "bomb.bin", "earlier content");
  auto result = import_vault_backup(*db_, kFixtures / "backup_bomb.zip");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Zip);
  EXPECT_EQ(content_of(data_ / "media" / "bomb.bin"), "earlier content");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(data_ / "media")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"bomb.bin"});
}

// A vault.db changed so that it would change or drop later saves, or make
// them fail (a trigger deleting each new item, one emptying the usage log, a
// unique index refusing saves...). Neither the restore nor the start-up finish
// of an interrupted one puts it in place: the vault stays, and what is saved
// afterwards stays too.
TEST_F(BackupTest, AVaultChangedInWaysThatHarmSavesIsNeverRestored) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  put(data_ / "brand_kit.json", "kit before");
  auto saves_stay = [&](const std::string& label) {
    ASSERT_TRUE(db_->insert_vault_item(item("saved after " + label)));
    ASSERT_TRUE(db_->delete_vault_item("saved after " + label));
    ASSERT_TRUE(db_->insert_vault_item(item("kept after " + label)));
    ASSERT_TRUE(db_->record_usage("x_post", 1));
  };
  int saved = 0;
  for (const auto& c : testing::harmful_vault_changes()) {
    auto crafted = home_.root() / (c.what + ".db");
    testing::make_vault_with_items(crafted, 3);
    testing::make_change(crafted, c);

    // The restore refuses it in words and changes nothing.
    auto archive = home_.root() / "crafted.zip";
    make_zip(archive, {{"vault.db", content_of(crafted), ""}, {"brand_kit.json", "kit of the backup", ""}});
    auto result = import_vault_backup(*db_, archive);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().kind(), ErrorKind::Database) << c.what;
    EXPECT_EQ(result.error().display(), "Database error: the backup's vault.db cannot serve as the vault: " + c.told +
                                            ". Nothing was restored; the vault is as it was")
        << c.what;
    EXPECT_EQ(content_of(data_ / "brand_kit.json"), "kit before") << c.what;
    saves_stay(std::string("restore ") + c.what);
    ++saved;

    // A committed restore left by a killed run is thrown away at the next start.
    db_.reset();
    auto work = data_ / ".restore-in-progress";
    fs::create_directories(work);
    fs::copy_file(crafted, work / "vault.db");
    put(work / "brand_kit.json", "kit of the backup");
    put(work / ".commit", "");
    auto finished = finish_interrupted_restore(data_);
    ASSERT_FALSE(finished.has_value()) << c.what;
    EXPECT_NE(finished.error().display().find(c.told), std::string::npos) << finished.error().display();
    EXPECT_FALSE(fs::exists(work)) << c.what;
    EXPECT_EQ(content_of(data_ / "brand_kit.json"), "kit before") << c.what;
    db_ = db::Database::open(data_ / "vault.db").value();
    saves_stay(std::string("start ") + c.what);
    saved += 1;
  }
  db_.reset();
  auto reopened = db::Database::open(data_ / "vault.db").value();
  auto ids = listed_ids(*reopened);
  EXPECT_EQ(ids.size(), 1u + saved);
  EXPECT_EQ(std::ranges::count_if(ids, [](const auto& id) { return id.starts_with("item-"); }), 0);
  EXPECT_EQ(reopened->get_usage_stats().value().posts, static_cast<std::uint32_t>(saved));
}

// A vault.db changed in ways that leave every save and read as it was (SQLite's
// ANALYZE, the user's indexes, columns and views, names written otherwise)
// restores, and the vault works on it as on its own.
TEST_F(BackupTest, AVaultChangedInWaysThatLeaveSavesAsTheyWereRestores) {
  for (const auto& c : testing::sound_vault_changes()) {
    auto changed = home_.root() / (c.what + ".db");
    testing::make_vault_with_items(changed, 200);
    testing::make_change(changed, c);
    auto archive = home_.root() / "changed.zip";
    make_zip(archive, {{"vault.db", content_of(changed), ""}});
    auto result = import_vault_backup(*db_, archive);
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error().display();
    EXPECT_EQ(listed_ids(*db_).size(), 200u) << c.what;
    testing::expect_saves_and_reads_as_made(*db_, c.what);
  }
}

// A usage log whose counter has no number left fails every later record, and
// with it each generation after the service has answered (and billed). Such a
// backup is refused; one with room for records restores.
TEST_F(BackupTest, AVaultWhoseUsageCounterIsAtItsEndIsNeverRestored) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  struct Case {
    std::string what;
    std::string sql;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"the counter at its end", "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'usage_log';",
       true},
      {"a record numbered last",
       "INSERT INTO usage_log (id, operation, created_at) VALUES (9223372036854775807, 'x_post', '2025');"
       "UPDATE sqlite_sequence SET seq = 5 WHERE name = 'usage_log';",
       true},
      {"the counter one short of its end",
       "UPDATE sqlite_sequence SET seq = 9223372036854775806 WHERE name = 'usage_log';", false},
  };
  for (const auto& c : cases) {
    auto crafted = home_.root() / (c.what + ".db");
    testing::make_vault_with_items(crafted, 3);
    testing::run_sql(crafted, c.sql);
    // What the refusal spares the user, tried on a copy: the record fails.
    auto tried = home_.root() / "tried.db";
    fs::copy_file(crafted, tried, fs::copy_options::overwrite_existing);
    EXPECT_EQ(db::Database::open(tried).value()->record_usage("x_post", 1).has_value(), !c.refused) << c.what;
    auto archive = home_.root() / "counter.zip";
    make_zip(archive, {{"vault.db", content_of(crafted), ""}});
    auto result = import_vault_backup(*db_, archive);
    if (!c.refused) {
      EXPECT_TRUE(result.has_value()) << c.what << ": " << result.error().display();
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().display(),
              "Database error: the backup's vault.db cannot serve as the vault: its usage log has used up its record "
              "numbers, so no generation could be counted. Nothing was restored; the vault is as it was")
        << c.what;
    EXPECT_EQ(listed_ids(*db_), std::vector<std::string>{"kept"}) << c.what;
    EXPECT_TRUE(db_->record_usage("x_post", 1)) << c.what;
  }
}

// A vault of the first release (no later columns, no search index) still
// restores, and opens with everything added.
TEST_F(BackupTest, AFirstReleaseVaultStillRestores) {
  auto old = home_.root() / "first.db";
  auto connection = db::open_connection(old).value();
  ASSERT_TRUE(db::execute_batch(
      connection.get(),
      "CREATE TABLE vault_items (id TEXT PRIMARY KEY, prompt TEXT NOT NULL, caption TEXT, file_path TEXT NOT NULL, "
      "thumbnail_path TEXT, media_type TEXT NOT NULL DEFAULT 'image', aspect_ratio TEXT, is_favorite INTEGER NOT "
      "NULL DEFAULT 0, is_template INTEGER NOT NULL DEFAULT 0, tags TEXT, created_at TEXT NOT NULL);"
      "CREATE TABLE usage_log (id INTEGER PRIMARY KEY AUTOINCREMENT, operation TEXT NOT NULL, count INTEGER NOT "
      "NULL DEFAULT 1, created_at TEXT NOT NULL);"
      "CREATE INDEX idx_vault_created ON vault_items(created_at DESC);"
      "CREATE INDEX idx_vault_favorite ON vault_items(is_favorite);"
      "INSERT INTO vault_items (id, prompt, file_path, created_at) VALUES ('first', 'p', '/f.png', '2024');"
      "INSERT INTO usage_log (operation, created_at) VALUES ('x_post', '2024');"));
  connection.reset();
  auto archive = home_.root() / "first.zip";
  make_zip(archive, {{"vault.db", content_of(old), ""}});
  auto result = import_vault_backup(*db_, archive);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(listed_ids(*db_), std::vector<std::string>{"first"});
  EXPECT_EQ(db_->get_usage_stats().value().posts, 1u);
  ASSERT_TRUE(db_->insert_vault_item(item("later")));
  EXPECT_EQ(listed_ids(*db_), (std::vector<std::string>{"first", "later"}));
}

// The start-up finish moves and removes only what a restore writes, in the form
// it writes it: a work folder that is a link, links inside it, and a commit
// marker that is no regular file are never followed; the user's files stay
// where they are, the vault is never replaced without its pre-import copy, and
// the start goes on.
TEST_F(BackupTest, TheStartUpFinishFollowsNoLinkAndReplacesNothingUncopied) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  db_.reset();
  put(data_ / "brand_kit.json", "kit before");
  auto pictures = home_.root() / "Pictures";
  put(pictures / "holiday.jpg", "the user's picture");
  put(pictures / "brand_kit.json", "another kit");
  auto staged_vault = home_.root() / "staged.db";
  {
    auto staged = db::Database::open(staged_vault).value();
    ASSERT_TRUE(staged->insert_vault_item(item("restored")));
  }
  auto work = data_ / ".restore-in-progress";
  struct Case {
    const char* name;
    std::function<void()> lay;
  };
  auto committed_work = [&] {
    fs::create_directories(work / "media");
    fs::copy_file(staged_vault, work / "vault.db");
    put(work / ".commit", "");
  };
  const std::vector<Case> cases = {
      {"a work folder that is a link",
       [&] {
         fs::create_directories(pictures / "media");
         fs::copy_file(pictures / "holiday.jpg", pictures / "media" / "holiday.jpg", fs::copy_options::skip_existing);
         fs::copy_file(staged_vault, pictures / "vault.db", fs::copy_options::overwrite_existing);
         put(pictures / ".commit", "");
         fs::create_directory_symlink(pictures, work);
       }},
      {"links inside the work folder",
       [&] {
         committed_work();
         fs::remove(work / "vault.db");
         fs::create_symlink(pictures / "holiday.jpg", work / "media" / "holiday.jpg");
         fs::create_symlink(pictures / "brand_kit.json", work / "brand_kit.json");
         fs::create_symlink(staged_vault, work / "vault.db");
       }},
      {"a commit marker that is a pipe",
       [&] {
         committed_work();
         fs::remove(work / ".commit");
         ASSERT_EQ(::mkfifo((work / ".commit").c_str(), 0600), 0);
       }},
      {"a commit marker that is a folder",
       [&] {
         committed_work();
         fs::remove(work / ".commit");
         fs::create_directory(work / ".commit");
       }},
      {"a commit marker that is a link",
       [&] {
         committed_work();
         fs::remove(work / ".commit");
         put(home_.root() / "marker", "");
         fs::create_symlink(home_.root() / "marker", work / ".commit");
       }},
  };
  for (const auto& c : cases) {
    c.lay();
    auto finished = finish_interrupted_restore(data_);  // an error is only reported; the start goes on
    db_ = db::Database::open(data_ / "vault.db").value();
    EXPECT_EQ(listed_ids(*db_), std::vector<std::string>{"kept"}) << c.name;
    db_.reset();
    EXPECT_EQ(content_of(data_ / "brand_kit.json"), "kit before") << c.name;
    EXPECT_EQ(content_of(pictures / "holiday.jpg"), "the user's picture") << c.name;
    EXPECT_EQ(content_of(pictures / "brand_kit.json"), "another kit") << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "media" / "holiday.jpg"))) << c.name;
    EXPECT_EQ(pre_import_dirs(data_), std::vector<fs::path>{}) << c.name;
    // What is not the program's own is left as it lies: the link to the user's
    // folder stays a link; a real work folder is the program's and goes.
    if (fs::is_symlink(work)) {
      EXPECT_FALSE(finished.has_value()) << c.name;
      fs::remove(work);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(work))) << c.name;
  }
  EXPECT_EQ(content_of(pictures / "media" / "holiday.jpg"), "the user's picture");
}

// A commit marker naming a pre-import folder that is not there (never staged,
// or a link in its place) does not stop every later start and restore: the
// finish makes the copies itself, then puts the restore in place.
TEST_F(BackupTest, ACommitNamingAMissingPreImportFolderIsFinishedWithCopiesMadeThen) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  db_.reset();
  put(data_ / "brand_kit.json", "kit before");
  auto elsewhere = home_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  for (bool link : {false, true}) {
    auto work = data_ / ".restore-in-progress";
    fs::create_directories(work);
    {
      auto staged = db::Database::open(work / "vault.db").value();
      ASSERT_TRUE(staged->insert_vault_item(item(link ? "restored twice" : "restored")));
    }
    put(work / "brand_kit.json", link ? "kit restored twice" : "kit restored");
    put(work / ".commit", "pre_import_backup_20250101_000000");
    if (link) fs::create_directory_symlink(elsewhere, work / "pre_import_backup_20250101_000000");

    auto finished = finish_interrupted_restore(data_);
    ASSERT_TRUE(finished.has_value()) << finished.error().display();
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(content_of(data_ / "brand_kit.json"), link ? "kit restored twice" : "kit restored");
    auto db = db::Database::open(data_ / "vault.db").value();
    EXPECT_EQ(listed_ids(*db), std::vector<std::string>{link ? "restored twice" : "restored"});
    EXPECT_EQ(files_in(elsewhere), std::vector<std::string>{});
    // The newest pre-import folder holds the vault and kit as they were.
    auto copies = pre_import_dirs(data_);
    ASSERT_FALSE(copies.empty());
    std::ranges::sort(copies);
    auto newest = copies.back();
    EXPECT_FALSE(fs::is_symlink(newest));
    EXPECT_EQ(content_of(newest / "brand_kit.json"), link ? "kit restored" : "kit before");
    auto copy = db::Database::open(newest / "vault.db").value();
    EXPECT_EQ(listed_ids(*copy), std::vector<std::string>{link ? "restored" : "kept"});
    for (const auto& dir : copies) fs::remove_all(dir);
  }
  // Restores work again.
  db_ = db::Database::open(data_ / "vault.db").value();
  auto archive = home_.root() / "again.zip";
  ASSERT_TRUE(export_vault_backup(*db_, archive));
  auto again = import_vault_backup(*db_, archive);
  EXPECT_TRUE(again.has_value()) << again.error().display();
}

// An earlier version's marker names no folder: that version made its copies
// before writing it, and a finish it left part-way has put restored files in
// place already. The finish completes the restore and copies nothing, so no
// pre-import folder ever holds the restored kit as the one before.
TEST_F(BackupTest, AnEarlierVersionsMarkerIsFinishedWithoutCopiesOfWhatIsInPlace) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  db_.reset();
  put(data_ / "brand_kit.json", "kit restored");  // moved in before the interruption
  auto work = data_ / ".restore-in-progress";
  fs::create_directories(work);
  {
    auto staged = db::Database::open(work / "vault.db").value();
    ASSERT_TRUE(staged->insert_vault_item(item("restored")));
  }
  put(work / ".commit", "");

  auto finished = finish_interrupted_restore(data_);
  ASSERT_TRUE(finished.has_value()) << finished.error().display();
  EXPECT_FALSE(fs::exists(work));
  auto db = db::Database::open(data_ / "vault.db").value();
  EXPECT_EQ(listed_ids(*db), std::vector<std::string>{"restored"});
  EXPECT_EQ(content_of(data_ / "brand_kit.json"), "kit restored");
  EXPECT_EQ(pre_import_dirs(data_), std::vector<fs::path>{});
}

// A commit marker may name a pre-import folder that an earlier restore left,
// with or without a staged folder of that name in the work folder: the finish
// then never replaces the older copies there, and the vault and kit it
// replaces are kept, as they are, in a pre-import folder all the same.
TEST_F(BackupTest, TheStartUpFinishKeepsAnOlderPreImportFolderAsItIs) {
  const std::string older = "pre_import_backup_20240101_000000";
  auto restored_vault = home_.root() / "restored.db";
  {
    auto staged = db::Database::open(restored_vault).value();
    ASSERT_TRUE(staged->insert_vault_item(item("restored")));
  }
  auto older_vault = home_.root() / "older.db";
  {
    auto copy = db::Database::open(older_vault).value();
    ASSERT_TRUE(copy->insert_vault_item(item("older")));
  }
  struct Case {
    const char* name;
    bool staged;  // the work folder holds a folder of the older one's name
  };
  for (const auto& c :
       {Case{"a marker naming the older folder", false}, Case{"a staged folder of the older folder's name", true}}) {
    fs::remove_all(data_);
    {
      auto live = db::Database::open(data_ / "vault.db").value();
      ASSERT_TRUE(live->insert_vault_item(item("kept")));
    }
    put(data_ / "brand_kit.json", "kit before");
    fs::create_directories(data_ / older);
    fs::copy_file(older_vault, data_ / older / "vault.db");
    put(data_ / older / "brand_kit.json", "older kit");
    auto work = data_ / ".restore-in-progress";
    fs::create_directories(work);
    fs::copy_file(restored_vault, work / "vault.db");
    put(work / "brand_kit.json", "kit restored");
    put(work / ".commit", older);
    if (c.staged) {
      fs::create_directories(work / older);
      fs::copy_file(restored_vault, work / older / "vault.db");
      put(work / older / "brand_kit.json", "staged kit");
    }

    auto finished = finish_interrupted_restore(data_);
    ASSERT_TRUE(finished.has_value()) << c.name << ": " << finished.error().display();
    EXPECT_FALSE(fs::exists(fs::symlink_status(work))) << c.name;
    {
      auto db = db::Database::open(data_ / "vault.db").value();
      EXPECT_EQ(listed_ids(*db), std::vector<std::string>{"restored"}) << c.name;
    }
    EXPECT_EQ(content_of(data_ / "brand_kit.json"), "kit restored") << c.name;
    // The older folder is as it was.
    EXPECT_EQ(files_in(data_ / older), (std::vector<std::string>{"brand_kit.json", "vault.db"})) << c.name;
    EXPECT_EQ(content_of(data_ / older / "brand_kit.json"), "older kit") << c.name;
    {
      auto copy = db::Database::open(data_ / older / "vault.db").value();
      EXPECT_EQ(listed_ids(*copy), std::vector<std::string>{"older"}) << c.name;
    }
    // What the restore replaced is in a pre-import folder.
    bool vault_kept = false, kit_kept = false;
    for (const auto& dir : pre_import_dirs(data_)) {
      if (fs::exists(dir / "vault.db")) {
        auto copy = db::Database::open(dir / "vault.db").value();
        vault_kept = vault_kept || listed_ids(*copy) == std::vector<std::string>{"kept"};
      }
      kit_kept = kit_kept || content_of(dir / "brand_kit.json") == "kit before";
    }
    EXPECT_TRUE(vault_kept) << c.name;
    EXPECT_TRUE(kit_kept) << c.name;
  }
}

// A journal beside the staged database that is no regular file is no
// restore's: SQLite would wait on a pipe for ever at the start. The finish
// throws that work away and keeps the vault, and the start goes on.
TEST_F(BackupTest, TheStartUpFinishNeverOpensAPipeBesideTheStagedVault) {
  ASSERT_TRUE(db_->insert_vault_item(item("kept")));
  db_.reset();
  put(data_ / "brand_kit.json", "kit before");
  for (std::string companion : {"-journal", "-wal"}) {
    auto work = data_ / ".restore-in-progress";
    fs::create_directories(work);
    {
      auto staged = db::Database::open(work / "vault.db").value();
      ASSERT_TRUE(staged->insert_vault_item(item("restored")));
    }
    put(work / "brand_kit.json", "kit restored");
    put(work / ".commit", "");
    testing::UnblockingFifo fifo(work / ("vault.db" + companion));
    auto finished = finish_interrupted_restore(data_);
    EXPECT_FALSE(finished.has_value()) << companion;
    EXPECT_FALSE(fifo.was_opened()) << companion;
    EXPECT_FALSE(fs::exists(fs::symlink_status(work))) << companion;
    EXPECT_EQ(content_of(data_ / "brand_kit.json"), "kit before") << companion;
    auto db = db::Database::open(data_ / "vault.db").value();
    EXPECT_EQ(listed_ids(*db), std::vector<std::string>{"kept"}) << companion;
  }
}

// A restore replaces a link in the work folder's place, never what it points to.
TEST_F(BackupTest, ARestoreRemovesALinkInItsWorkFoldersPlaceAndNotItsTarget) {
  ASSERT_TRUE(db_->insert_vault_item(item("one")));
  auto archive = home_.root() / "backup.zip";
  ASSERT_TRUE(export_vault_backup(*db_, archive));
  auto elsewhere = home_.root() / "elsewhere";
  put(elsewhere / ".commit", "");
  put(elsewhere / "notes.txt", "the user's notes");
  fs::create_directory_symlink(elsewhere, data_ / ".restore-in-progress");
  auto result = import_vault_backup(*db_, archive);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(listed_ids(*db_), std::vector<std::string>{"one"});
  EXPECT_EQ(files_in(elsewhere), (std::vector<std::string>{".commit", "notes.txt"}));
  EXPECT_EQ(work_files_left(data_), std::vector<std::string>{});
}

}  // namespace
}  // namespace pixorra::backup
