#include "backup/pre_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>
#include <vector>

#include "backup/archive_layout.h"
#include "error/conversions.h"
#include "storage/data_dir.h"
#include "storage/database_copy.h"
#include "storage/file_io.h"
#include "storage/unique_fd.h"
#include "util/text.h"
#include "util/time.h"

namespace pixorra::backup {
namespace {

namespace fs = std::filesystem;

// The size of a file, 0 when it is missing.
std::uint64_t size_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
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
  if (now != folder && (!storage::name_taken(now) || (storage::is_real_dir(now) && TRY(free_for_copy(now)))))
    return now;
  return fail(AppError::io("A pre-import folder already holds another copy of " + std::string(name) +
                           ": the restore is left to finish at a later start"));
}

}  // namespace

bool is_pre_import_name(std::string_view name) {
  if (!name.starts_with(kPreImportPrefix)) return false;
  auto stamp = name.substr(kPreImportPrefix.size());
  if (stamp.size() != 15 || stamp[8] != '_') return false;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) return false;
  }
  return true;
}

std::uint64_t pre_import_size(const fs::path& data_dir, bool database_replaced) {
  return size_of(data_dir / kBrandKitName) + (database_replaced ? 0 : size_of(data_dir / kDatabaseName));
}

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

Result<fs::path> pre_import_folder(const fs::path& data_dir, const std::optional<std::string>& named) {
  if (named) {
    auto folder = data_dir / *named;
    if (!storage::name_taken(folder) || storage::is_real_dir(folder)) return folder;
  }
  auto now = data_dir / (std::string(kPreImportPrefix) + util::utc_timestamp_now());
  if (storage::name_taken(now) && !storage::is_real_dir(now)) {
    return fail(AppError::io("Something other than a folder is in the way of " + util::path_to_text(now)));
  }
  return now;
}

Result<void> place_pre_import_copies(const fs::path& work, const fs::path& data_dir,
                                     const std::optional<std::string>& named, const fs::path& target,
                                     bool database_replaced, EarlierCopies earlier) {
  std::optional<fs::path> staged;
  if (named && storage::is_real_dir(work / *named)) staged = work / *named;
  if (storage::is_real_dir(target) && !staged) return {};  // moved there before this run was interrupted
  if (!staged) return stage_pre_import_copies(data_dir, target, database_replaced);
  TRY(storage::ensure_private_dir(target));
  for (auto name : {kDatabaseName, kBrandKitName}) {
    auto from = *staged / name;
    if (!storage::is_plain_file(from)) continue;
    // Left out, a staged copy is made again from the file in place before
    // that file is replaced (folder_for_copy).
    if (earlier == EarlierCopies::Kept && storage::name_taken(target / name)) continue;
    if (::rename(from.c_str(), (target / name).c_str()) != 0) return fail(io_error_from_errno(errno));
  }
  return storage::remove_tree(*staged);
}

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
  TRY(storage::remove_if_present(copy));
  if (!whole || ::link(live.c_str(), copy.c_str()) != 0) TRY(storage::copy_database_file(live, copy));
  return storage::sync_directory(target);
}

}  // namespace pixorra::backup
