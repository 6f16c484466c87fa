#include "db/start_check.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "db/sqlite.h"
#include "error/conversions.h"
#include "util/text.h"
#include "util/time.h"

namespace pixorra::db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPreImportPrefix = "pre_import_backup_";
// Companions SQLite keeps beside a database; they belong with it.
constexpr std::string_view kCompanions[] = {"-journal", "-wal", "-shm"};

bool is_damage(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Result<std::optional<std::string>> quick_check(const fs::path& path, int flags) {
  sqlite3* raw = nullptr;
  int code = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(raw);
  if (code != SQLITE_OK) return fail(raw != nullptr ? sqlite_error(raw) : sqlite_error(code));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  auto failed = [&]() -> Result<std::optional<std::string>> {
    if (is_damage(sqlite3_extended_errcode(raw))) return std::optional<std::string>(sqlite3_errmsg(raw));
    return fail(sqlite_error(raw));
  };
  auto statement = Statement::prepare(raw, "PRAGMA quick_check");
  if (!statement) return failed();
  std::vector<std::string> findings;
  for (;;) {
    auto row = statement->step();
    if (!row) return failed();
    if (!*row) break;
    auto text = statement->optional_text(0);
    findings.push_back(text && *text ? **text : "unreadable finding");
  }
  if (findings == std::vector<std::string>{"ok"}) return std::nullopt;
  // The first findings say enough; a badly damaged file can have thousands.
  if (findings.size() > 3) findings.resize(3);
  std::string damage;
  for (const auto& finding : findings) damage += (damage.empty() ? "" : "; ") + finding;
  return damage;
}

// The newest pre-import copy in `dir` that passes the quick check.
std::optional<fs::path> newest_sound_copy(const fs::path& dir, const fs::path& name) {
  std::vector<fs::path> copies;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(kPreImportPrefix)) copies.push_back(it->path() / name);
  }
  // The stamp in the folder's name orders them by time.
  std::sort(copies.begin(), copies.end(), std::greater<>());
  for (const auto& copy : copies) {
    if (!fs::is_regular_file(copy, ec)) continue;
    auto damage = quick_check(copy, SQLITE_OPEN_READONLY);
    if (damage && !*damage) return copy;
  }
  return std::nullopt;
}

// Moves the database and its companions to a name no earlier damaged file has.
Result<fs::path> move_aside(const fs::path& path) {
  std::string base = path.string() + ".damaged-" + util::utc_timestamp_now();
  fs::path kept = base;
  std::error_code ec;
  for (int n = 2; fs::exists(kept, ec) || ec; ++n) kept = base + "-" + std::to_string(n);
  for (auto companion : kCompanions) {
    fs::path from = path.string() + std::string(companion);
    if (fs::exists(from, ec)) fs::rename(from, kept.string() + std::string(companion), ec);
    if (ec) return fail(io_error(ec));
  }
  fs::rename(path, kept, ec);
  if (ec) return fail(io_error(ec));
  return kept;
}

}  // namespace

Result<std::optional<std::string>> find_damage(const fs::path& path) {
  return quick_check(path, SQLITE_OPEN_READWRITE);
}

Result<std::unique_ptr<Database>> open_at_start(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto damage = TRY(find_damage(path));
    if (damage) {
      fs::path kept = TRY(move_aside(path));
      std::string text = "the vault database is damaged (" + *damage + "); it was moved to " +
                         util::path_to_text(kept) + " and the next start opens an empty vault; ";
      if (auto copy = newest_sound_copy(path.parent_path(), path.filename())) {
        text += "to go back to the copy made before the last restore, copy " + util::path_to_text(*copy) + " to " +
                util::path_to_text(path) + " before starting again";
      } else {
        text += "no earlier copy of the vault is here: restore a backup archive with Import backup in Settings";
      }
      return fail(AppError::database(std::move(text)));
    }
  }
  return Database::open(path);
}

}  // namespace pixorra::db
