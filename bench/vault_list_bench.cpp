// "list_vault_items" with a search text as the page gets it (through the
// dispatcher: the database work and the JSON answer) against raw SQLite stepping
// the same statement in this process on its own connection, reading every
// column of every row; in turns, on vaults of the sizes in kCases.
// Goals: at most 1.5 times the raw stepping; under 20 ms at 100,000 items.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "db/database.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "support/compare.h"

namespace fs = std::filesystem;
using namespace pixorra;
using namespace pixorra::bench;

namespace {

struct Case {
  int items;
  const char* search;
  std::optional<double> under_ms;  // an absolute goal for the command, where one is set
};

// Every tenth prompt holds "cat"; a third of the items have a caption, a seventh the tag "edited".
constexpr Case kCases[] = {{10'000, "cat", std::nullopt}, {100'000, "cat", 20.0}};

// The statement the database runs for a search, without favourites.
std::string search_sql() {
  return "SELECT " + std::string(db::schema::kItemColumns) +
         "\n    FROM vault_items WHERE 1=1 AND (prompt LIKE ?1 OR caption LIKE ?1 OR tags LIKE ?1) ORDER BY created_at "
         "DESC";
}

// A vault of `items` rows, filled in one transaction (separate inserts would take minutes).
bool fill(const fs::path& path, int items) {
  if (!db::Database::open(path)) return false;
  auto connection = db::open_connection(path);
  if (!connection) return false;
  std::string sql = fmt::format(
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO vault_items (id, prompt, caption, file_path, media_type, is_favorite, is_template, tags, "
      "created_at) SELECT printf('id-%06d', i), CASE WHEN i % 10 = 0 THEN 'a red cat on a mat ' || i ELSE "
      "'a landscape at dusk ' || i END, CASE WHEN i % 3 = 0 THEN 'caption ' || i END, '/media/' || i || '.png', "
      "'image', i % 2, 0, CASE WHEN i % 7 = 0 THEN 'edited' END, printf('2025-01-01T00:%02d:%02d.%06d+00:00', "
      "(i / 60) % 60, i % 60, i) FROM n; COMMIT;",
      items);
  return db::execute_batch(connection->get(), sql.c_str()).has_value();
}

// The command's answer, as the window would hand it to the page.
commands::Reply call(const commands::Dispatcher& dispatcher, const std::string& search) {
  std::promise<commands::Reply> answer;
  auto future = answer.get_future();
  json::Json args = {{"search", search}, {"favoritesOnly", false}};
  dispatcher.dispatch_command({"list_vault_items", commands::Payload::from_json(std::move(args)),
                               [&answer](commands::Reply reply) { answer.set_value(std::move(reply)); }});
  return future.get();
}

// Steps the statement to its end reading every column; answers the rows read.
std::optional<std::size_t> step_raw(sqlite3* connection, const std::string& sql, const std::string& pattern) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return std::nullopt;
  sqlite3_bind_text(raw, 1, pattern.c_str(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
  std::size_t rows = 0, bytes = 0;
  int columns = sqlite3_column_count(raw);
  int code;
  while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < columns; ++c) {
      if (sqlite3_column_type(raw, c) == SQLITE_INTEGER) {
        bytes += static_cast<std::size_t>(sqlite3_column_int64(raw, c) != 0);
      } else if (const unsigned char* text = sqlite3_column_text(raw, c)) {
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(raw, c)) + (text[0] != 0);
      }
    }
  }
  sqlite3_finalize(raw);
  static volatile std::size_t sink;  // read, so that no column read is left out
  sink = bytes;
  if (code != SQLITE_DONE) return std::nullopt;
  return rows;
}

}  // namespace

int main() {
  auto root = fs::temp_directory_path() / ("pixorra-list-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const int rounds = rounds_or(9);
  int status = 0;
  for (const auto& test : kCases) {
    auto path = root / fmt::format("vault-{}.db", test.items);
    if (!fill(path, test.items)) {
      std::fprintf(stderr, "could not fill a vault of %d items\n", test.items);
      return 1;
    }
    std::shared_ptr<db::Database> database = db::Database::open(path).value();
    auto state = std::make_shared<const commands::AppState>(commands::AppState{database, nullptr, nullptr});
    commands::Dispatcher dispatcher(state, [](std::string_view, const json::Json&) {});
    commands::register_all_commands(dispatcher);
    auto raw = db::open_connection(path).value();
    const std::string search = test.search;
    const std::string sql = search_sql(), pattern = "%" + search + "%";
    std::size_t found = 0;

    std::fprintf(stderr, "list_vault_items(\"%s\") over %d items (s):\n", test.search, test.items);
    auto samples = take_turns(rounds, {"command", "raw SQLite"},
                              {[&]() -> std::optional<double> {
                                 commands::Reply reply;
                                 auto seconds = time_it([&] {
                                   reply = call(dispatcher, search);
                                   return reply.ok;
                                 });
                                 auto items = json::parse_keep_duplicates(reply.json);
                                 if (!seconds || !items || !items->is_array() || (found != 0 && items->size() != found))
                                   return std::nullopt;
                                 return seconds;
                               },
                               [&]() -> std::optional<double> {
                                 std::optional<std::size_t> rows;
                                 auto seconds =
                                     time_it([&] { return (rows = step_raw(raw.get(), sql, pattern)).has_value(); });
                                 if (!seconds) return std::nullopt;
                                 found = *rows;
                                 return seconds;
                               }});
    if (!samples) {
      status = 1;
      continue;
    }
    auto measure =
        fmt::format("list_vault_items(\"{}\"), {} items, {} found, vs raw SQLite", test.search, test.items, found);
    report_ratio("vault_list", measure, (*samples)[0], (*samples)[1], "ms", 1e3, at_most(1.5));
    if (test.under_ms) {
      report_value("vault_list", fmt::format("list_vault_items(\"{}\"), {} items", test.search, test.items),
                   (*samples)[0], "ms", 1e3, at_most(*test.under_ms));
    }
  }
  fs::remove_all(root);
  return status;
}
