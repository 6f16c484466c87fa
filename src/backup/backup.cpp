#include "backup/backup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backup/zip_archive.h"
#include "db/database.h"
#include "error/conversions.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "storage/paths.h"
#include "storage/unique_fd.h"
#include "util/text.h"

namespace pixorra::backup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDatabaseName = "vault.db";
constexpr std::string_view kBrandKitName = "brand_kit.json";
constexpr std::array<std::string_view, 3> kTrees = {"media", "thumbnails", "brand"};
constexpr std::size_t kChunk = 1 << 20;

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
    if (!names_.insert(name).second) return fail(AppError::zip("duplicate file name: " + name));

    Entry entry(archive_entry_new());
    archive_entry_update_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), info.st_size);
    archive_entry_set_mtime(entry.get(), mtime_, 0);
    if (archive_write_header(writer_.get(), entry.get()) < ARCHIVE_WARN) return fail(archive_error(writer_.get()));

    std::vector<char> buffer(kChunk);
    for (;;) {
      ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(io_error_from_errno(errno));
      }
      if (got == 0) break;
      if (archive_write_data(writer_.get(), buffer.data(), static_cast<std::size_t>(got)) < 0) {
        return fail(AppError::io(archive_error(writer_.get()).message()));
      }
    }
    if (archive_write_finish_entry(writer_.get()) < ARCHIVE_WARN) return fail(archive_error(writer_.get()));
    return {};
  }

  // Writes the central directory.
  Result<void> finish() {
    if (archive_write_close(writer_.get()) != ARCHIVE_OK) return fail(archive_error(writer_.get()));
    return {};
  }

 private:
  ArchiveWriter writer_;
  std::time_t mtime_;
  std::set<std::string> names_;
};

// ---- restore ----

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
  std::optional<la_int64_t> declared_size;
};

std::string entry_name(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* raw = archive_entry_pathname(entry)) return raw;
  return {};
}

// Reads every header once and decides what will be written, refusing the whole
// archive when one name would leave the data directory.
Result<std::vector<PlannedEntry>> plan_restore(const fs::path& archive_path, const fs::path& data_dir) {
  auto reader = TRY(open_zip_reader(archive_path));
  if (has_name_with_nul(archive_path)) {
    return fail(AppError::zip("Backup entry would leave the data directory: a name holds a NUL character"));
  }
  std::vector<PlannedEntry> plan;
  archive_entry* entry = nullptr;
  int status;
  for (std::size_t ordinal = 0;
       (status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN; ++ordinal) {
    auto name = entry_name(entry);
    if (name_leaves_data_dir(name)) {
      return fail(AppError::zip("Backup entry would leave the data directory: " + util::debug_literal(name)));
    }
    auto type = archive_entry_filetype(entry);
    bool directory = name.ends_with('/') || type == AE_IFDIR;
    // Links and special files are never created; neither is anything an
    // export would not have written.
    bool regular = type == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
    if ((!directory && !regular) || !restorable(name, directory)) continue;
    if (!storage::lies_inside(data_dir / name, data_dir)) {
      return fail(AppError::zip("Backup entry would leave the data directory: " + util::debug_literal(name)));
    }
    std::optional<la_int64_t> size;
    if (archive_entry_size_is_set(entry)) size = archive_entry_size(entry);
    plan.push_back({ordinal, std::move(name), directory, size});
  }
  if (status != ARCHIVE_EOF) return fail(archive_error(reader.get()));
  return plan;
}

// Streams the current entry into a temporary file beside `target` and renames
// it into place, so a failed entry never leaves a half-written file behind and
// a link already at `target` is replaced, not followed.
Result<void> write_entry(archive* reader, const PlannedEntry& planned, const fs::path& target) {
  auto temp_name = (target.parent_path() / ("." + target.filename().string() + ".restoring-XXXXXX")).string();
  storage::UniqueFd out(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (out.get() < 0) return fail(io_error_from_errno(errno));
  auto written = [&]() -> Result<void> {
    std::vector<char> buffer(kChunk);
    la_int64_t total = 0;
    for (;;) {
      la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
      if (got < 0) return fail(AppError::io(archive_error(reader).message()));
      if (got == 0) break;
      total += got;
      // A bomb declares a small size and inflates far beyond it: stop at the declared size.
      if (planned.declared_size && total > *planned.declared_size) {
        return fail(AppError::zip("Backup entry holds more data than it declares: " + planned.name));
      }
      TRY(storage::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got))));
    }
    TRY(out.close());
    if (::chmod(temp_name.c_str(), 0644) != 0) return fail(io_error_from_errno(errno));
    if (::rename(temp_name.c_str(), target.c_str()) != 0) return fail(io_error_from_errno(errno));
    return {};
  }();
  if (!written) ::unlink(temp_name.c_str());
  return written;
}

Result<void> extract(const fs::path& archive_path, const fs::path& data_dir, const std::vector<PlannedEntry>& plan,
                     bool& database_written) {
  auto reader = TRY(open_zip_reader(archive_path));
  archive_entry* entry = nullptr;
  auto next = plan.begin();
  for (std::size_t ordinal = 0; next != plan.end(); ++ordinal) {
    int status = archive_read_next_header(reader.get(), &entry);
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return fail(archive_error(reader.get()));
    if (ordinal != next->ordinal) continue;
    const auto& planned = *next++;
    auto target = data_dir / planned.name;
    if (planned.directory) {
      TRY(storage::ensure_dir(target));
      continue;
    }
    TRY(storage::ensure_dir(target.parent_path()));
    if (planned.name == kDatabaseName) database_written = true;
    TRY(write_entry(reader.get(), planned, target));
  }
  return {};
}

std::string utc_stamp_now() {
  std::time_t now = std::time(nullptr);
  std::tm fields{};
  gmtime_r(&now, &fields);
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                     fields.tm_hour, fields.tm_min, fields.tm_sec);
}

Result<void> restore(const fs::path& archive_path, const fs::path& data_dir) {
  auto saved = TRY(storage::ensure_dir(data_dir / ("pre_import_backup_" + utc_stamp_now())));
  auto database = data_dir / kDatabaseName;
  // Library calls that would throw stay off this path: it runs inside the
  // database's lock, where an exception would poison it.
  std::error_code ec;
  bool had_database = fs::exists(database, ec);
  for (auto name : {kDatabaseName, kBrandKitName}) {
    if (fs::exists(data_dir / name, ec)) TRY(storage::copy_file_content(data_dir / name, saved / name));
  }
  {
    storage::UniqueFd probe(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (probe.get() < 0) return fail(io_error_from_errno(errno));
  }
  auto plan = TRY(plan_restore(archive_path, data_dir));

  bool database_written = false;
  auto outcome = extract(archive_path, data_dir, plan, database_written);
  if (!database_written) return outcome;

  // A restored file that is no vault database would leave the program unable
  // to start: put the earlier database back and report why.
  auto usable = db::Database::check_file(database);
  if (usable) return outcome;
  if (had_database) {
    TRY(storage::copy_file_content(saved / kDatabaseName, database));
  } else {
    fs::remove(database, ec);
  }
  if (!outcome) return outcome;
  return fail(std::move(usable).error());
}

}  // namespace

Result<void> export_vault_backup(db::Database& database, const fs::path& destination) {
  ScopedUtf8Locale names_in_utf8;
  auto data_dir = TRY(storage::app_data_dir());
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
  storage::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return fail(io_error_from_errno(errno));
  ZipOut zip(TRY(open_zip_writer(out.get())), zip_time_for_utc(std::time(nullptr)));

  TRY(database.with_lock_held([&] { return zip.add_file(database_path, std::string(kDatabaseName)); }));
  TRY(zip.add_file(brand_kit_path, std::string(kBrandKitName)));
  for (const auto& file : tree_files) TRY(zip.add_file(file.path, file.name));
  TRY(zip.finish());
  return out.close();
}

Result<void> import_vault_backup(db::Database& database, const fs::path& archive) {
  struct stat info {};
  if (::stat(archive.c_str(), &info) != 0) {
    return fail(AppError::other("Backup not found: " + util::path_to_text(archive)));
  }
  auto data_dir = TRY(storage::app_data_dir());
  ScopedUtf8Locale names_in_utf8;
  return database.with_connection_closed([&] { return restore(archive, data_dir); });
}

Result<void> reveal_vault_folders(const platform::Opener& opener) {
  TRY(storage::vault_media_dir());
  TRY(storage::thumbnails_dir());
  auto data_dir = TRY(storage::app_data_dir());
  auto launch = opener.open(data_dir.string());
  if (!launch) return fail(AppError::other("Could not run xdg-open: " + launch.error().message()));
  if (auto failure = launch->wait()) return fail(AppError::other(*failure));
  return {};
}

}  // namespace pixorra::backup
