#include "backup/backup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backup/zip_archive.h"
#include "db/database.h"
#include "db/database_file.h"
#include "error/conversions.h"
#include "error/debug_literal.h"
#include "storage/data_dir.h"
#include "storage/database_copy.h"
#include "storage/file_io.h"
#include "storage/paths.h"
#include "storage/start_check.h"
#include "storage/unique_fd.h"
#include "util/text.h"
#include "util/time.h"

namespace pixorra::backup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDatabaseName = "vault.db";
constexpr std::string_view kBrandKitName = "brand_kit.json";
constexpr std::array<std::string_view, 3> kTrees = {"media", "thumbnails", "brand"};
constexpr std::size_t kChunk = 1 << 20;
constexpr la_int64_t kWritebackStep = 8 << 20;

// ---- export ----

struct PlannedFile {
  fs::path path;
  std::string name;
};

struct FileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileId&) const = default;
};

std::optional<FileId> file_id(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

// Lists every file below `dir` depth-first in the order the file system gives,
// following links to directories (a link back to an enclosing directory is not
// entered again). A missing directory adds nothing.
Result<void> collect_dir(const fs::path& dir, const std::string& prefix, std::vector<PlannedFile>& out,
                         std::set<FileId>& enclosing) {
  auto id = file_id(dir);
  if (!id) return {};
  if (!enclosing.insert(*id).second) return {};
  std::error_code ec;
  fs::directory_iterator listing(dir, ec);
  if (ec) return fail(io_error(ec));
  for (auto end = fs::directory_iterator(); listing != end; listing.increment(ec)) {
    if (ec) return fail(io_error(ec));
    const auto& path = listing->path();
    auto name = prefix + "/" + util::utf8_lossy(path.filename().string());
    if (fs::is_directory(path, ec)) {
      TRY(collect_dir(path, name, out, enclosing));
    } else {
      out.push_back({path, std::move(name)});
    }
  }
  if (ec) return fail(io_error(ec));
  enclosing.erase(*id);
  return {};
}

class ZipOut {
 public:
  ZipOut(ArchiveWriter writer, std::time_t mtime) : writer_(std::move(writer)), mtime_(mtime) {}

  // Adds one file under `name`; a file that is gone, or is no regular file (a
  // pipe would block the export), is skipped.
  Result<void> add_file(const fs::path& path, const std::string& name) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    storage::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail(io_error_from_errno(errno));
    TRY(start_entry(name, info.st_size));
    std::vector<char> buffer(kChunk);
    for (;;) {
      ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(io_error_from_errno(errno));
      }
      if (got == 0) break;
      TRY(write_data(std::string_view(buffer.data(), static_cast<std::size_t>(got))));
    }
    return finish_entry();
  }

  // Adds an entry holding `bytes`.
  Result<void> add_bytes(std::string_view bytes, const std::string& name) {
    TRY(start_entry(name, static_cast<la_int64_t>(bytes.size())));
    TRY(write_data(bytes));
    return finish_entry();
  }

  // Writes the central directory.
  Result<void> finish() {
    if (archive_write_close(writer_.get()) != ARCHIVE_OK) return fail(archive_error(writer_.get()));
    return {};
  }

 private:
  Result<void> start_entry(const std::string& name, la_int64_t size) {
    if (!names_.insert(name).second) return fail(AppError::zip("duplicate file name: " + name));
    Entry entry(archive_entry_new());
    archive_entry_update_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), size);
    archive_entry_set_mtime(entry.get(), mtime_, 0);
    if (archive_write_header(writer_.get(), entry.get()) < ARCHIVE_WARN) return fail(archive_error(writer_.get()));
    return {};
  }

  Result<void> write_data(std::string_view bytes) {
    if (archive_write_data(writer_.get(), bytes.data(), bytes.size()) < 0) {
      return fail(AppError::io(archive_error(writer_.get()).message()));
    }
    return {};
  }

  Result<void> finish_entry() {
    if (archive_write_finish_entry(writer_.get()) < ARCHIVE_WARN) return fail(archive_error(writer_.get()));
    return {};
  }

  ArchiveWriter writer_;
  std::time_t mtime_;
  std::set<std::string> names_;
};

// ---- restore ----

// A restore is extracted into this folder of the data directory, checked, and
// then moved into place. Once the commit marker is in it, the restore is
// finished at the next start if this run stops; without the marker the folder
// is only thrown away. The pre-import copies are made in it too, so a restore
// that never commits leaves none of them behind.
constexpr std::string_view kWorkDirName = ".restore-in-progress";
// Holds the name of the restore's pre-import folder.
constexpr std::string_view kCommitMarker = ".commit";
constexpr std::string_view kPreImportPrefix = "pre_import_backup_";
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

// Whether a name could reach outside the data directory by its text alone.
bool name_leaves_data_dir(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Only what an export writes is restored: the database, the brand kit and what
// lies below the three trees.
bool restorable(std::string_view name, bool directory) {
  if (!directory && (name == kDatabaseName || name == kBrandKitName)) return true;
  for (auto tree : kTrees) {
    if (name.size() > tree.size() && name.starts_with(tree) && name[tree.size()] == '/') {
      return directory || name.size() > tree.size() + 1;
    }
  }
  return false;
}

struct PlannedEntry {
  std::size_t ordinal;
  std::string name;
  bool directory;
  la_int64_t declared_size;
};

struct RestorePlan {
  std::vector<PlannedEntry> entries;
  std::uint64_t total_size = 0;
  bool has_database = false;
};

std::string entry_name(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* raw = archive_entry_pathname(entry)) return raw;
  return {};
}

AppError leaves_data_dir(std::string_view name) {
  return AppError::zip("Backup entry would leave the data directory: " + debug_literal(name));
}

// Reads every header once and decides what will be written, refusing the whole
// archive when one name would leave the data directory.
Result<RestorePlan> plan_restore(int archive_fd, const fs::path& data_dir) {
  if (has_name_with_nul(archive_fd)) {
    return fail(AppError::zip("Backup entry would leave the data directory: a name holds a NUL character"));
  }
  auto reader = TRY(open_zip_reader(archive_fd));
  RestorePlan plan;
  archive_entry* entry = nullptr;
  int status;
  for (std::size_t ordinal = 0;
       (status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN; ++ordinal) {
    auto name = entry_name(entry);
    if (name_leaves_data_dir(name)) return fail(leaves_data_dir(name));
    auto type = archive_entry_filetype(entry);
    bool directory = name.ends_with('/') || type == AE_IFDIR;
    // Links and special files are never created; neither is anything an
    // export would not have written.
    bool regular = type == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
    if ((!directory && !regular) || !restorable(name, directory)) continue;
    if (!storage::lies_inside(data_dir / name, data_dir)) return fail(leaves_data_dir(name));
    la_int64_t size = 0;
    if (!directory) {
      // The declared sizes bound what is written (see write_work_file).
      if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) {
        return fail(AppError::zip("Backup entry declares no size: " + debug_literal(name)));
      }
      size = archive_entry_size(entry);
      plan.total_size += std::min<std::uint64_t>(static_cast<std::uint64_t>(size), UINT64_MAX - plan.total_size);
      if (name == kDatabaseName) plan.has_database = true;
    }
    plan.entries.push_back({ordinal, std::move(name), directory, size});
  }
  if (status != ARCHIVE_EOF) return fail(archive_error(reader.get()));
  return plan;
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

// The disk starts writing what was extracted while the extraction goes on, so
// that little is left to wait for when the restore flushes (flush_tree).
// Only a hint: a failure shows when the file is flushed.
void start_writeback(int fd, la_int64_t from, la_int64_t to) {
  if (to > from) (void)::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
}

// Streams the current entry into a new file of the work folder, never past its
// declared size: a bomb declares a small size and inflates far beyond it.
Result<void> write_work_file(archive* reader, const PlannedEntry& planned, const fs::path& target) {
  storage::UniqueFd out(
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, storage::kPrivateFileMode));
  if (out.get() < 0) return fail(io_error_from_errno(errno));
  std::vector<char> buffer(kChunk);
  la_int64_t total = 0;
  la_int64_t started_writeback = 0;
  for (;;) {
    la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
    if (got < 0) return fail(AppError::io(archive_error(reader).message()));
    if (got == 0) break;
    total += got;
    if (total > planned.declared_size) {
      return fail(AppError::zip("Backup entry holds more data than it declares: " + planned.name));
    }
    TRY(storage::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got))));
    if (total - started_writeback >= kWritebackStep) {
      start_writeback(out.get(), started_writeback, total);
      started_writeback = total;
    }
  }
  start_writeback(out.get(), started_writeback, total);
  return out.close();
}

Result<void> extract(int archive_fd, const RestorePlan& plan, const fs::path& work) {
  if (::lseek(archive_fd, 0, SEEK_SET) < 0) return fail(io_error_from_errno(errno));
  auto reader = TRY(open_zip_reader(archive_fd));
  archive_entry* entry = nullptr;
  auto next = plan.entries.begin();
  for (std::size_t ordinal = 0; next != plan.entries.end(); ++ordinal) {
    int status = archive_read_next_header(reader.get(), &entry);
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return fail(archive_error(reader.get()));
    if (ordinal != next->ordinal) continue;
    const auto& planned = *next++;
    auto target = work / planned.name;
    if (planned.directory) {
      TRY(storage::ensure_private_dir(target));
    } else {
      TRY(storage::ensure_private_dir(target.parent_path()));
      TRY(write_work_file(reader.get(), planned, target));
    }
    reached("extracted " + planned.name);
  }
  return {};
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

Result<void> remove_work_dir(const fs::path& work) {
  std::error_code ec;
  fs::remove_all(work, ec);
  if (ec) return fail(io_error(ec));
  return {};
}

// Whether `name` is a pre-import folder's: the prefix and a "%Y%m%d_%H%M%S" stamp.
bool is_pre_import_name(std::string_view name) {
  if (!name.starts_with(kPreImportPrefix)) return false;
  auto stamp = name.substr(kPreImportPrefix.size());
  if (stamp.size() != 15 || stamp[8] != '_') return false;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) return false;
  }
  return true;
}

// The size of a file, 0 when it is missing.
std::uint64_t size_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// What the pre-import copies take on disk: the brand kit, and the database when
// it stays in use (a replaced one is kept as it is, see keep_replaced_database).
std::uint64_t pre_import_size(const fs::path& data_dir, bool database_replaced) {
  return size_of(data_dir / kBrandKitName) + (database_replaced ? 0 : size_of(data_dir / kDatabaseName));
}

// Whether `path` itself, not what a link there points to, is a folder, or a
// regular file: the only forms a restore writes.
bool is_real_dir(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_plain_file(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Copies into `folder` (of the work folder) the brand kit and, when the restore
// does not replace it, the database, as they are just before the restore.
Result<void> stage_pre_import_copies(const fs::path& data_dir, const fs::path& folder, bool database_replaced) {
  TRY(storage::ensure_private_dir(folder));
  std::error_code ec;
  if (!database_replaced && fs::exists(data_dir / kDatabaseName, ec)) {
    TRY(storage::copy_database_file(data_dir / kDatabaseName, folder / kDatabaseName));
  }
  if (fs::exists(data_dir / kBrandKitName, ec)) {
    TRY(storage::copy_file_content(data_dir / kBrandKitName, folder / kBrandKitName));
  }
  return {};
}

Result<void> remove_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(io_error_from_errno(errno));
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
  if (!is_real_dir(work) || !is_plain_file(marker)) return std::nullopt;
  auto name = storage::read_regular_file(marker, 256);
  if (!name) return std::nullopt;
  if (name->empty()) return Commit{};
  if (!is_pre_import_name(*name)) return std::nullopt;
  return Commit{*name};
}

// The pre-import folder the finish puts the copies in: the one the commit
// names, unless something other than a folder has that name (then, as for a
// marker naming none, a folder stamped now).
Result<fs::path> pre_import_folder(const fs::path& data_dir, const Commit& commit) {
  if (commit.pre_import) {
    auto named = data_dir / *commit.pre_import;
    if (!storage::name_taken(named) || is_real_dir(named)) return named;
  }
  auto now = data_dir / (std::string(kPreImportPrefix) + util::utc_timestamp_now());
  if (storage::name_taken(now) && !is_real_dir(now)) {
    return fail(AppError::io("Something other than a folder is in the way of " + util::path_to_text(now)));
  }
  return now;
}

// What becomes of copies a pre-import folder holds already.
enum class EarlierCopies {
  // A restore under way: two within one second share the folder, and the
  // later one's copies take the places of the earlier one's.
  Replaced,
  // The finish at a start: the marker may name an older restore's folder, whose
  // copies stay as they are.
  Kept,
};

// Puts the copies of the staged pre-import folder, when it is a folder of
// regular files as the restore writes them, into `target` of the data
// directory; without them (a marker naming a folder never staged) the copies
// are made now: nothing has replaced the vault or the kit yet, as the copies
// come first.
Result<void> place_pre_import_copies(const fs::path& work, const fs::path& data_dir, const Commit& commit,
                                     const fs::path& target, bool database_replaced, EarlierCopies earlier) {
  std::optional<fs::path> staged;
  if (commit.pre_import && is_real_dir(work / *commit.pre_import)) staged = work / *commit.pre_import;
  if (is_real_dir(target) && !staged) return {};  // moved there before this run was interrupted
  if (!staged) return stage_pre_import_copies(data_dir, target, database_replaced);
  TRY(storage::ensure_private_dir(target));
  for (auto name : {kDatabaseName, kBrandKitName}) {
    auto from = *staged / name;
    if (!is_plain_file(from)) continue;
    // Left out, a staged copy is made again from the file in place before
    // that file is replaced (folder_for_copy).
    if (earlier == EarlierCopies::Kept && storage::name_taken(target / name)) continue;
    if (::rename(from.c_str(), (target / name).c_str()) != 0) return fail(io_error_from_errno(errno));
  }
  return remove_work_dir(*staged);
}

// Whether the regular file at `copy` is `live` itself or holds the same bytes.
Result<bool> holds_the_same(const fs::path& copy, const fs::path& live) {
  struct stat copied {};
  struct stat current {};
  if (::lstat(copy.c_str(), &copied) != 0 || !S_ISREG(copied.st_mode)) return false;
  if (::stat(live.c_str(), &current) != 0) return fail(io_error_from_errno(errno));
  if (copied.st_dev == current.st_dev && copied.st_ino == current.st_ino) return true;
  if (copied.st_size != current.st_size) return false;
  storage::UniqueFd a(::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  storage::UniqueFd b(::open(live.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (a.get() < 0 || b.get() < 0) return fail(io_error_from_errno(errno));
  std::vector<char> left(kChunk), right(kChunk);
  for (;;) {
    auto got = TRY(storage::read_up_to(a.get(), std::span(left)));
    if (TRY(storage::read_up_to(b.get(), std::span(right))) != got) return false;
    if (got == 0) return true;
    if (std::memcmp(left.data(), right.data(), got) != 0) return false;
  }
}

// The pre-import folder that takes the copy of `name` before the restore
// replaces it: `folder`, unless at a start it holds a copy of that name that
// is not the file in place (an older restore's, which the marker named): that
// one stays, and the copy goes to a folder stamped now.
Result<fs::path> folder_for_copy(const fs::path& data_dir, const fs::path& folder, std::string_view name,
                                 EarlierCopies earlier) {
  auto live = data_dir / name;
  auto free_for_copy = [&](const fs::path& dir) -> Result<bool> {
    return !storage::name_taken(dir / name) || TRY(holds_the_same(dir / name, live));
  };
  if (earlier == EarlierCopies::Replaced || TRY(free_for_copy(folder))) return folder;
  auto now = data_dir / (std::string(kPreImportPrefix) + util::utc_timestamp_now());
  if (now != folder && (!storage::name_taken(now) || (is_real_dir(now) && TRY(free_for_copy(now))))) return now;
  return fail(AppError::io("A pre-import folder already holds another copy of " + std::string(name) +
                           ": the restore is left to finish at a later start"));
}

// The brand kit that the finish is about to replace is copied into a
// pre-import folder first, unless a copy of it is there already.
Result<void> keep_replaced_kit(const fs::path& data_dir, const fs::path& folder) {
  auto live = data_dir / kBrandKitName;
  std::error_code ec;
  if (!fs::exists(live, ec)) return {};
  auto target = TRY(folder_for_copy(data_dir, folder, kBrandKitName, EarlierCopies::Kept));
  if (TRY(holds_the_same(target / kBrandKitName, live))) return {};
  TRY(storage::ensure_private_dir(target));
  TRY(storage::copy_file_content(live, target / kBrandKitName));
  return storage::sync_directory(target);
}

// The database that the restore is about to replace becomes the pre-import
// copy itself: a second name for the file, which nothing writes once the
// restored database takes its place. Where the file system has no links, the
// name is a link, or a journal beside it still holds part of its content, it
// is copied.
Result<void> keep_replaced_database(const fs::path& data_dir, const fs::path& folder, EarlierCopies earlier) {
  auto live = data_dir / kDatabaseName;
  std::error_code ec;
  if (!fs::exists(live, ec)) return {};
  auto target = TRY(folder_for_copy(data_dir, folder, kDatabaseName, earlier));
  auto copy = target / kDatabaseName;
  if (earlier == EarlierCopies::Kept && TRY(holds_the_same(copy, live))) return {};
  TRY(storage::ensure_private_dir(target));
  struct stat info {};
  bool whole = ::lstat(live.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  for (auto companion : {"-wal", "-journal"}) whole = whole && size_of(live.string() + companion) == 0;
  TRY(remove_if_present(copy));
  if (!whole || ::link(live.c_str(), copy.c_str()) != 0) TRY(storage::copy_database_file(live, copy));
  return storage::sync_directory(target);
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
  bool database_replaced = is_plain_file(staged_database);
  // A marker of an earlier version names no folder: that version made its
  // copies before writing it, and what is in place now may be restored already.
  if (commit.pre_import) {
    auto folder = TRY(pre_import_folder(data_dir, commit));
    TRY(place_pre_import_copies(work, data_dir, commit, folder, database_replaced, earlier));
    if (earlier == EarlierCopies::Kept && is_plain_file(work / kBrandKitName)) TRY(keep_replaced_kit(data_dir, folder));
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
    for (auto companion : kDatabaseCompanions) TRY(remove_if_present(database.string() + std::string(companion)));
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
    if (!work_.empty()) (void)remove_work_dir(work_);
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
  TRY(remove_work_dir(work));
  WorkDirGuard guard(work);
  TRY(storage::ensure_private_dir(work));
  TRY(extract(archive_fd, plan, work));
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
    (void)remove_work_dir(work);  // a folder left here is cleared at the next start
    return {};
  });
}

}  // namespace

Result<void> export_vault_backup(db::Database& database, const fs::path& destination) {
  ScopedUtf8Locale names_in_utf8;
  auto data_dir = TRY(storage::app_data_dir());
  // Every file there is the program's own: the live database, and the work
  // folder that a later start would finish a restore from.
  if (storage::lies_inside(destination, data_dir)) {
    return fail(AppError::other("The backup cannot be written into the vault's data folder: " +
                                util::path_to_text(destination)));
  }
  auto database_path = data_dir / kDatabaseName;
  auto brand_kit_path = data_dir / kBrandKitName;
  std::vector<PlannedFile> tree_files;
  for (auto tree : kTrees) {
    std::set<FileId> enclosing;
    TRY(collect_dir(data_dir / tree, std::string(tree), tree_files, enclosing));
  }

  // Creating the destination truncates it: it must not be one of the files
  // being archived (the live database above all).
  if (auto target = file_id(destination)) {
    auto is_target = [&](const fs::path& path) { return file_id(path) == target; };
    bool clash = is_target(database_path) || is_target(brand_kit_path);
    for (const auto& file : tree_files) clash = clash || is_target(file.path);
    if (clash) {
      return fail(
          AppError::other("The backup cannot be written over a file of the vault: " + util::path_to_text(destination)));
    }
  }

  if (destination.has_parent_path()) TRY(storage::ensure_dir(destination.parent_path()));
  // Written beside the destination and renamed over it only when complete: an
  // export that fails or is killed never leaves a partial archive there, and
  // the partial one beside it goes on failure, or at the next start.
  auto out = TRY(storage::AtomicFile::create(destination, storage::kPrivateFileMode, data_dir));
  ZipOut zip(TRY(open_zip_writer(out.fd())), zip_time_for_utc(std::time(nullptr)));

  // A snapshot rather than the file, which may lack rows still in its write-ahead log.
  std::optional<std::string> database_bytes;
  TRY(database.with_lock_held([&]() -> Result<void> {
    std::error_code ec;
    if (fs::exists(database_path, ec)) database_bytes = TRY(db::snapshot_file(database_path));
    return {};
  }));
  if (database_bytes) TRY(zip.add_bytes(*database_bytes, std::string(kDatabaseName)));
  database_bytes.reset();
  TRY(zip.add_file(brand_kit_path, std::string(kBrandKitName)));
  for (const auto& file : tree_files) TRY(zip.add_file(file.path, file.name));
  TRY(zip.finish());
  return out.commit();
}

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
  if (!is_real_dir(work)) {
    return fail(AppError::other(util::path_to_text(work) + " is not a folder a restore made: it was left as it is"));
  }
  if (auto commit = read_commit(work)) {
    // The restore checked its database before it committed; whatever else
    // lies here now never goes over the vault.
    if (auto usable = staged_database_usable(work); !usable) {
      TRY(remove_work_dir(work));
      return fail(
          AppError::database("the unfinished restore was thrown away and the vault kept: " + usable.error().message()));
    }
    TRY(move_into_place(work, data_dir, *commit, EarlierCopies::Kept));
  }
  return remove_work_dir(work);
}

void set_restore_hook(std::function<void(std::string_view step)> hook) {
  std::lock_guard lock(hook_mutex);
  restore_hook = std::move(hook);
}

}  // namespace pixorra::backup
