#include "backup/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backup/archive_layout.h"
#include "backup/zip_archive.h"
#include "db/database.h"
#include "db/database_file.h"
#include "error/conversions.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "storage/paths.h"
#include "storage/unique_fd.h"
#include "util/text.h"

namespace pixorra::backup {
namespace {

namespace fs = std::filesystem;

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

}  // namespace pixorra::backup
