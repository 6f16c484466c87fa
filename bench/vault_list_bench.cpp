// "list_vault_items" with a search text over 100,000 items against the sqlite3
// shell running the same query; prints the ratio (goal: at most 1.5 and under 20 ms).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/database.h"
#include "db/schema.h"
#include "db/sqlite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  auto root = fs::temp_directory_path() / ("pixorra-list-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  auto path = root / "vault.db";
  {
    // Filled in one transaction: 100,000 separate inserts would take minutes.
    if (!pixorra::db::Database::open(path)) return 1;
    auto connection = pixorra::db::open_connection(path);
    if (!connection) return 1;
    std::string sql =
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO vault_items (id, prompt, caption, file_path, media_type, is_favorite, is_template, tags, "
        "created_at) SELECT printf('id-%06d', i), CASE WHEN i % 10 = 0 THEN 'a red cat on a mat ' || i ELSE "
        "'a landscape at dusk ' || i END, CASE WHEN i % 3 = 0 THEN 'caption ' || i END, '/media/' || i || '.png', "
        "'image', i % 2, 0, CASE WHEN i % 7 = 0 THEN 'edited' END, printf('2025-01-01T00:%02d:%02d.%06d+00:00', "
        "(i / 60) % 60, i % 60, i) FROM n; COMMIT;";
    if (!pixorra::db::execute_batch(connection->get(), sql.c_str())) return 1;
  }
  auto database = pixorra::db::Database::open(path).value();
  std::string query = "SELECT " + std::string(pixorra::db::schema::kItemColumns) +
                      " FROM vault_items WHERE 1=1 AND (prompt LIKE '%cat%' OR caption LIKE '%cat%' OR tags LIKE "
                      "'%cat%') ORDER BY created_at DESC";
  auto shell = "sqlite3 '" + path.string() + "' \"" + query + "\" >/dev/null";
  constexpr int kRuns = 7;
  double ours = 1e9, theirs = 1e9;
  std::size_t found = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    auto items = database->list_vault_items(std::string("cat"), false);
    ours = std::min(ours, seconds_since(start));
    if (!items) return 1;
    found = items->size();
    start = Clock::now();
    if (std::system(shell.c_str()) != 0) return 1;
    theirs = std::min(theirs, seconds_since(start));
  }
  std::printf(
      "list_vault_items(\"cat\") over 100000 items (%zu found): ours %.2f ms, sqlite3 shell %.2f ms, "
      "ratio %.2f (goal <= 1.5, under 20 ms)\n",
      found, ours * 1e3, theirs * 1e3, ours / theirs);
  fs::remove_all(root);
  return 0;
}
