#include "storage/database_copy.h"

#include "db/database_file.h"
#include "storage/file_io.h"
#include "storage/start_check.h"

namespace pixorra::storage {

Result<void> copy_database_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // SQLite would open a pipe, there or in place of a journal beside it, and
  // wait on it for ever: such a file is copied as it stands.
  TRY(open_regular_file(from));
  if (!odd_companions(from).empty()) return copy_file_content(from, to);
  if (auto snapshot = db::snapshot_file(from)) return write_file(to, *snapshot);
  return copy_file_content(from, to);
}

}  // namespace pixorra::storage
