#include "backup/restore.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/archive_layout.h"
#include "backup/extract.h"
#include "backup/pre_import.h"
#include "backup/zip_archive.h"
#include "db/database.h"
#include "error/conversions.h"
#include "error/debug_literal.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "storage/start_check.h"
#include "storage/unique_fd.h"
#include "util/text.h"
#include "util/time.h"

namespace pixorra::backup {
namespace {

namespace fs = std::filesystem;

// A restore is extracted into this folder of the data directory, checked, and
// then moved into place. Once the commit marker is in it, the restore is
// finished at the next start if this run stops; without the marker the folder
// is only thrown away. The pre-import copies are made in it too, so a restore
// that never commits leaves none of them behind.
constexpr std::string_view kWorkDirName = ".restore-in-progress";
// Holds the name of the restore's pre-import folder.
constexpr std::string_view kCommitMarker = ".commit";
// SQLite's companions of the database file: a stale one would be applied to
// the restored database.
constexpr std::array<std::string_view, 3> kDatabaseCompanions = {"-wal", "-shm", "-journal"};

std::mutex hook_mutex;
std::function<void(std::string_view)> restore_hook;

void reached(std::string_view step) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = restore_hook;
  }
  if (hook) hook(step);
}

Result<void> check_free_space(const fs::path& data_dir, std::uint64_t needed) {
  struct statvfs info {};
  if (::statvfs(data_dir.c_str(), &info) != 0) return fail(io_error_from_errno(errno));
  auto free = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
  if (needed <= free) return {};
  auto megabytes = [](auto bytes) { return static_cast<double>(bytes) / 1e6; };
  return fail(AppError::other(
      fmt::format("Not enough free space to restore this backup: it holds {:.1f} MB and the data folder's disk has "
                  "{:.1f} MB free",
                  megabytes(needed), megabytes(free))));
}

// Makes the folders the restore needs in the data directory and refuses a
// folder where a file is to go, so that moving the files in cannot fail for
// those reasons once the restore is committed.
Result<void> prepare_targets(const RestorePlan& plan, const fs::path& data_dir) {
  for (const auto& planned : plan.entries) {
    auto target = data_dir / planned.name;
    if (planned.directory) {
      TRY(storage::ensure_private_dir(target));
      continue;
    }
    TRY(storage::ensure_private_dir(target.parent_path()));
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      return fail(AppError::io("A folder is in the way of the backup's file " + debug_literal(planned.name)));
    }
  }
  return {};
}

// A committed restore: the marker as a restore writes it, a regular file in
// the work folder holding the name of the restore's pre-import folder (empty
// from an earlier version, whose copies were made before it). A marker in any
// other form commits nothing.
struct Commit {
  std::optional<std::string> pre_import;
};

std::optional<Commit> read_commit(const fs::path& work) {
  auto marker = work / kCommitMarker;
  if (!storage::is_real_dir(work) || !storage::is_plain_file(marker)) return std::nullopt;
  auto name = storage::read_regular_file(marker, 256);
  if (!name) return std::nullopt;
  if (name->empty()) return Commit{};
  if (!is_pre_import_name(*name)) return std::nullopt;
  return Commit{*name};
}

// Moves every staged file of the work folder into the data directory: the
// pre-import copies first, the database last. A file moved already is simply
// no longer there, so this can run again after an interruption. Only folders
// and regular files are moved: a link or a special file in the work folder is
// no restore's, and goes with the folder.
Result<void> move_into_place(const fs::path& work, const fs::path& data_dir, const Commit& commit,
                             EarlierCopies earlier) {
  std::error_code ec;
  auto staged_database = work / kDatabaseName;
  bool database_replaced = storage::is_plain_file(staged_database);
  // A marker of an earlier version names no folder: that version made its
  // copies before writing it, and what is in place now may be restored already.
  if (commit.pre_import) {
    auto folder = TRY(pre_import_folder(data_dir, commit.pre_import));
    TRY(place_pre_import_copies(work, data_dir, commit.pre_import, folder, database_replaced, earlier));
    if (earlier == EarlierCopies::Kept && storage::is_plain_file(work / kBrandKitName)) {
      TRY(keep_replaced_kit(data_dir, folder));
    }
    if (database_replaced) TRY(keep_replaced_database(data_dir, folder, earlier));
    TRY(storage::sync_directory(folder));
  }
  TRY(storage::sync_directory(data_dir));
  reached("moved the pre-import copies");

  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(work, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    auto name = it->path().lexically_relative(work).generic_string();
    auto type = it->symlink_status(ec).type();
    bool directory = type == fs::file_type::directory;
    if ((!directory && type != fs::file_type::regular) || !restorable(name, directory) || name == kDatabaseName) {
      continue;
    }
    if (directory) {
      TRY(storage::ensure_private_dir(data_dir / name));
    } else {
      files.push_back(name);
    }
  }
  if (ec) return fail(io_error(ec));

  // Each folder that receives a file is made once and flushed once at the end;
  // nothing here waits for the disk file by file.
  std::set<fs::path> folders;
  for (const auto& name : files) {
    auto target = data_dir / name;
    if (folders.insert(target.parent_path()).second) TRY(storage::ensure_private_dir(target.parent_path()));
    if (::rename((work / name).c_str(), target.c_str()) != 0) return fail(io_error_from_errno(errno));
    reached("moved " + name.string());
  }
  for (const auto& folder : folders) TRY(storage::sync_directory(folder));

  if (database_replaced) {
    auto database = data_dir / kDatabaseName;
    for (auto companion : kDatabaseCompanions)
      TRY(storage::remove_if_present(database.string() + std::string(companion)));
    if (::rename(staged_database.c_str(), database.c_str()) != 0) return fail(io_error_from_errno(errno));
    TRY(storage::sync_directory(data_dir));
    reached("moved vault.db");
  }
  return {};
}

// Whether the work folder's database, when it holds one, is a regular file
// that can serve as the vault (see Database::check_file).
Result<void> staged_database_usable(const fs::path& work) {
  auto staged = work / kDatabaseName;
  struct stat info {};
  if (::lstat(staged.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return fail(io_error_from_errno(errno));
  }
  if (!S_ISREG(info.st_mode)) return fail(AppError::database("vault.db is not a regular file"));
  if (auto odd = storage::odd_companions(staged); !odd.empty()) {
    return fail(AppError::database(util::path_to_text(odd.front().filename()) + " is not a regular file"));
  }
  return db::Database::check_file(staged);
}

// Removes the work folder when it goes out of scope, unless released.
class WorkDirGuard {
 public:
  explicit WorkDirGuard(fs::path work) : work_(std::move(work)) {}
  WorkDirGuard(const WorkDirGuard&) = delete;
  WorkDirGuard& operator=(const WorkDirGuard&) = delete;
  ~WorkDirGuard() {
    if (!work_.empty()) (void)storage::remove_tree(work_);
  }
  void release() { work_.clear(); }

 private:
  fs::path work_;
};

// Flushes every file and folder of the work folder, and the folder itself, to
// disk: what the restore wrote, and nothing else of the file system.
Result<void> flush_tree(const fs::path& root) {
  auto flush = [](const fs::path& path, bool directory) -> Result<void> {
    storage::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : 0)));
    if (fd.get() < 0) return fail(io_error_from_errno(errno));
    if ((directory ? ::fsync(fd.get()) : ::fdatasync(fd.get())) != 0) return fail(io_error_from_errno(errno));
    return {};
  };
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    bool directory = it->is_directory(ec) && !it->is_symlink(ec);
    TRY(flush(it->path(), directory));
  }
  if (ec) return fail(io_error(ec));
  return flush(root, true);
}

std::mutex& one_restore_at_a_time() {
  static std::mutex mutex;
  return mutex;
}

Result<void> restore(db::Database& database, const fs::path& archive_path, const fs::path& data_dir) {
  // The archive is opened and read before anything is locked or changed: a
  // pipe or a broken archive fails here and holds nothing up.
  auto source = TRY(storage::open_regular_file(archive_path));
  int archive_fd = source.fd.get();
  auto plan = TRY(plan_restore(archive_fd, data_dir));
  TRY(check_free_space(data_dir, plan.total_size + pre_import_size(data_dir, plan.has_database)));

  auto work = data_dir / kWorkDirName;
  if (read_commit(work)) {
    return fail(AppError::other("An earlier restore has not finished: restart Pixorra to complete it"));
  }
  // Whatever else has the work folder's name is no restore's to finish: a
  // link goes, and what it points to stays.
  TRY(storage::remove_tree(work));
  WorkDirGuard guard(work);
  TRY(storage::ensure_private_dir(work));
  TRY(extract(archive_fd, plan, work, [](const std::string& name) { reached("extracted " + name); }));
  if (plan.has_database) {
    if (auto usable = staged_database_usable(work); !usable) {
      return fail(AppError::database("the backup's vault.db cannot serve as the vault: " + usable.error().message() +
                                     ". Nothing was restored; the vault is as it was"));
    }
  }
  reached("checked");
  TRY(prepare_targets(plan, data_dir));
  // Everything staged is on disk before the commit marker can send a later
  // start to finish the restore from it; flushed outside the database's lock.
  TRY(flush_tree(work));

  // The pre-import copies are made outside the database's lock: a vault kept
  // in use (a backup without a database) can take seconds to copy. The writes
  // are held (this runs inside with_writes_held), so nothing changes the vault
  // until the restore is done.
  auto pre_import = std::string(kPreImportPrefix) + util::utc_timestamp_now();
  TRY(stage_pre_import_copies(data_dir, work / pre_import, plan.has_database));
  reached("saved the pre-import copies");

  // Only the swap holds the database.
  return database.with_connection_closed([&]() -> Result<void> {
    TRY(storage::write_file(work / kCommitMarker, pre_import));
    guard.release();
    reached("committed");
    TRY(move_into_place(work, data_dir, Commit{pre_import}, EarlierCopies::Replaced));
    reached("moved everything");
    (void)storage::remove_tree(work);  // a folder left here is cleared at the next start
    return {};
  });
}

}  // namespace

Result<void> import_vault_backup(db::Database& database, const fs::path& archive) {
  struct stat info {};
  if (::stat(archive.c_str(), &info) != 0) {
    return fail(AppError::other("Backup not found: " + util::path_to_text(archive)));
  }
  auto data_dir = TRY(storage::app_data_dir());
  ScopedUtf8Locale names_in_utf8;
  std::lock_guard lock(one_restore_at_a_time());
  // Saves made while the restore runs wait for it and go into the restored
  // database; reads go on meanwhile.
  return database.with_writes_held([&] { return restore(database, archive, data_dir); });
}

Result<void> finish_interrupted_restore(const fs::path& data_dir) {
  auto work = data_dir / kWorkDirName;
  if (!storage::name_taken(work)) return {};
  // Only a folder can be a restore's work; a link is never followed.
  if (!storage::is_real_dir(work)) {
    return fail(AppError::other(util::path_to_text(work) + " is not a folder a restore made: it was left as it is"));
  }
  if (auto commit = read_commit(work)) {
    // The restore checked its database before it committed; whatever else
    // lies here now never goes over the vault.
    if (auto usable = staged_database_usable(work); !usable) {
      TRY(storage::remove_tree(work));
      return fail(
          AppError::database("the unfinished restore was thrown away and the vault kept: " + usable.error().message()));
    }
    TRY(move_into_place(work, data_dir, *commit, EarlierCopies::Kept));
  }
  return storage::remove_tree(work);
}

void set_restore_hook(std::function<void(std::string_view step)> hook) {
  std::lock_guard lock(hook_mutex);
  restore_hook = std::move(hook);
}

}  // namespace pixorra::backup
