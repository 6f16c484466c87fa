#include "storage/database_copy.h"

#include "db/database_file.h"
#include "storage/file_io.h"

namespace pixorra::storage {

Result<void> copy_database_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // SQLite would open a pipe and wait on it for ever.
  TRY(open_regular_file(from));
  if (auto snapshot = db::snapshot_file(from)) return write_file(to, *snapshot);
  return copy_file_content(from, to);
}

}  // namespace pixorra::storage
