#include "backup/extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "backup/archive_layout.h"
#include "backup/zip_archive.h"
#include "error/conversions.h"
#include "error/debug_literal.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "storage/paths.h"
#include "storage/unique_fd.h"

namespace pixorra::backup {
namespace {

namespace fs = std::filesystem;

constexpr la_int64_t kWritebackStep = 8 << 20;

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

std::string entry_name(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* raw = archive_entry_pathname(entry)) return raw;
  return {};
}

AppError leaves_data_dir(std::string_view name) {
  return AppError::zip("Backup entry would leave the data directory: " + debug_literal(name));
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

}  // namespace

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

Result<void> extract(int archive_fd, const RestorePlan& plan, const fs::path& work,
                     const std::function<void(const std::string& name)>& extracted) {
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
    extracted(planned.name);
  }
  return {};
}

}  // namespace pixorra::backup
