#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/app_error.h"

namespace pixorra::db {

// AppError::Database with the connection's current message.
AppError sqlite_error(sqlite3* connection);
AppError sqlite_error(int code);

struct ConnectionCloser {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// Opens read-write, creating the file, with a busy time-out of 5 seconds. The
// caller serialises every use, so SQLite's own connection mutex is left out.
Result<Connection> open_connection(const std::filesystem::path& path);

// Opens an existing file read-only, with the same busy time-out.
Result<Connection> open_connection_read_only(const std::filesystem::path& path);

// Runs a batch of statements without results.
Result<void> execute_batch(sqlite3* connection, const char* sql);

// Tells one state of the database file from another: it changes with every
// commit of another connection (PRAGMA data_version) and every change made
// through this one. Read inside a transaction, it names the state the
// transaction reads.
struct DataVersion {
  std::int64_t others = 0;
  std::int64_t own = 0;
  bool operator==(const DataVersion&) const = default;
};
Result<DataVersion> data_version(sqlite3* connection);

// A read transaction held from begin() until it goes out of scope, so that
// the statements run in it take the file's lock and check it for changes once
// between them (and read one state of it) instead of once each. When the
// connection is already inside a transaction it adds nothing. It always ends
// the transaction it began, whatever the statements answered.
class ReadTransaction {
 public:
  static Result<ReadTransaction> begin(sqlite3* connection);

  ReadTransaction(ReadTransaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  ReadTransaction& operator=(ReadTransaction&&) = delete;
  ~ReadTransaction();

 private:
  explicit ReadTransaction(sqlite3* connection) : connection_(connection) {}

  sqlite3* connection_;
};

// One prepared statement, finalised when it goes out of scope. Parameters are
// numbered from 1, columns from 0.
class Statement {
 public:
  static Result<Statement> prepare(sqlite3* connection, std::string_view sql);

  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const std::optional<std::string>& text);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind_null(int index);

  // Answers true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, for statements without rows.
  Result<void> run();

  // Strict readers: a value of another storage class, or text that is not
  // UTF-8, fails with a message naming the column. Views stay valid until the
  // statement steps again.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::string_view> text_view(int column) const;
  Result<std::optional<std::string_view>> optional_text_view(int column) const;
  Result<std::int64_t> integer(int column) const;
  Result<std::optional<std::int64_t>> optional_integer(int column) const;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  Result<void> check_bind(int code);
  AppError wrong_type(int column) const;

  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

}  // namespace pixorra::db
