#include "db/database_file.h"

#include "db/sqlite.h"

namespace pixorra::db {

Result<std::string> snapshot_file(const std::filesystem::path& path) {
  auto connection = TRY(open_connection_read_only(path));
  // Fails here, with SQLite's message, on a file that is no database.
  auto version = TRY(Statement::prepare(connection.get(), "PRAGMA schema_version"));
  TRY(version.step());
  // Every page is read within one read transaction, so the copy is consistent.
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(connection.get(), "main", &size, 0);
  if (bytes == nullptr) {
    if (size == 0) return std::string();  // an empty database has no pages
    return fail(sqlite_error(connection.get()));
  }
  std::string copy(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  sqlite3_free(bytes);
  return copy;
}

}  // namespace pixorra::db
