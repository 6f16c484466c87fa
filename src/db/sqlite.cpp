/*
 * Wraps the SQLite C API so that failures come back as Result errors, mostly carrying SQLite's own
 * message. Connections are all opened through open_with_flags. A Statement is prepared, bound and
 * stepped, and its columns are then read from the row the last step reached, with no conversion
 * between storage classes. ReadTransaction holds a transaction open for a scope, unless one was
 * already open.
 */
#include "db/sqlite.h"

#include <fmt/format.h>

#include "error/conversions.h"
#include "util/text.h"

namespace pixorra::db {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

// SQLite keeps the message of the connection's latest call, so this has to run before another call
// replaces it. Opening leaves a null handle only when SQLite cannot allocate one.
AppError sqlite_error(sqlite3* connection) {
  if (connection == nullptr) return AppError::database("out of memory");
  return AppError::database(sqlite3_errmsg(connection));
}

AppError sqlite_error(int code) {
  return AppError::database(sqlite3_errstr(code));
}

namespace {

Result<Connection> open_with_flags(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves out the connection's own lock, so two threads must not use one connection at
  // the same time.
  int code = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the code is checked, because a failed open usually still yields a handle that has
  // to be closed.
  Connection connection(raw);
  if (code != SQLITE_OK) return fail(raw != nullptr ? sqlite_error(raw) : sqlite_error(code));
  sqlite3_extended_result_codes(raw, 1);
  // A call that meets another connection's lock keeps retrying for up to about 5000 ms before it
  // fails as busy.
  if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return fail(sqlite_error(raw));
  return connection;
}

}  // namespace

Result<Connection> open_connection(const std::filesystem::path& path) {
  return open_with_flags(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<Connection> open_connection_read_only(const std::filesystem::path& path) {
  return open_with_flags(path, SQLITE_OPEN_READONLY);
}

Result<void> execute_batch(sqlite3* connection, const char* sql) {
  char* message = nullptr;
  // Statements run before the failing one keep their effect, so a batch that must be all or
  // nothing needs a transaction around it and a rollback by the caller.
  if (sqlite3_exec(connection, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errmsg(connection);
    sqlite3_free(message);
    return fail(AppError::database(std::move(text)));
  }
  return {};
}

Result<DataVersion> data_version(sqlite3* connection) {
  auto pragma = TRY(Statement::prepare(connection, "PRAGMA data_version"));
  if (!TRY(pragma.step())) return fail(AppError::database("PRAGMA data_version answered nothing"));
  return DataVersion{TRY(pragma.integer(0)), sqlite3_total_changes64(connection)};
}

Result<ReadTransaction> ReadTransaction::begin(sqlite3* connection) {
  // With autocommit off a transaction is already open, and BEGIN would fail inside it. The null
  // object leaves ending it to whoever began it.
  if (connection == nullptr || sqlite3_get_autocommit(connection) == 0) return ReadTransaction(nullptr);
  TRY(execute_batch(connection, "BEGIN"));
  return ReadTransaction(connection);
}

ReadTransaction::~ReadTransaction() {
  // A failed statement may have ended the transaction already.
  if (connection_ == nullptr || sqlite3_get_autocommit(connection_) != 0) return;
  // A failed COMMIT can leave the transaction open, so it is rolled back; a destructor has no way
  // to report the error.
  if (sqlite3_exec(connection_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Result<Statement> Statement::prepare(sqlite3* connection, std::string_view sql) {
  if (connection == nullptr) return fail(AppError::database("The database connection is closed"));
  sqlite3_stmt* raw = nullptr;
  // The explicit length lets the text lack a closing NUL. Only the first statement is compiled,
  // and the null tail pointer discards where it ended.
  if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(sqlite_error(connection));
  }
  return Statement(raw);
}

Result<void> Statement::check_bind(int code) {
  if (code != SQLITE_OK) return fail(sqlite_error(sqlite3_db_handle(statement_.get())));
  return {};
}

Result<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // before the statement is stepped.
  return check_bind(
      sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(statement_.get(), index, value));
}

Result<void> Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(statement_.get(), index));
}

// True means a row is ready to read, false that the statement has finished. Each step invalidates
// text views taken from the row before.
Result<bool> Statement::step() {
  int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return fail(sqlite_error(sqlite3_db_handle(statement_.get())));
}

// Discards any rows and steps until the statement is done.
Result<void> Statement::run() {
  while (TRY(step())) {
  }
  return {};
}

AppError Statement::wrong_type(int column) const {
  const char* name = sqlite3_column_name(statement_.get(), column);
  return AppError::database(fmt::format("Invalid column type {} at index: {}, name: {}",
                                        storage_class_name(sqlite3_column_type(statement_.get(), column)), column,
                                        name != nullptr ? name : "?"));
}

// The type is tested first because SQLite would otherwise convert: an integer 42 is refused, not
// read as "42". The view points into SQLite's memory and lasts only until the next step or the
// statement's end.
Result<std::optional<std::string_view>> Statement::optional_text_view(int column) const {
  switch (sqlite3_column_type(statement_.get(), column)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
      std::string_view value(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_.get(), column)));
      if (!util::is_valid_utf8(value)) {
        return fail(AppError::database(fmt::format("Invalid UTF-8 text at index: {}", column)));
      }
      return value;
    }
    default: return fail(wrong_type(column));
  }
}

// NULL is an error here, reported through wrong_type as type Null.
Result<std::string_view> Statement::text_view(int column) const {
  auto value = TRY(optional_text_view(column));
  if (!value) return fail(wrong_type(column));
  return *value;
}

// Copies the text, so the result outlives the row.
Result<std::optional<std::string>> Statement::optional_text(int column) const {
  auto value = TRY(optional_text_view(column));
  if (!value) return std::nullopt;
  return std::string(*value);
}

Result<std::string> Statement::text(int column) const {
  return std::string(TRY(text_view(column)));
}

// A real such as 6.0 is refused too, not truncated to an integer.
Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
  switch (sqlite3_column_type(statement_.get(), column)) {
    case SQLITE_NULL: return std::nullopt;
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(statement_.get(), column));
    default: return fail(wrong_type(column));
  }
}

Result<std::int64_t> Statement::integer(int column) const {
  auto value = TRY(optional_integer(column));
  if (!value) return fail(wrong_type(column));
  return *value;
}

}  // namespace pixorra::db
