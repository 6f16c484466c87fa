#include "storage/start_check.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "db/sqlite.h"
#include "error/conversions.h"
#include "storage/file_io.h"
#include "util/text.h"
#include "util/time.h"

namespace pixorra::storage {
namespace {

namespace fs = std::filesystem;
using db::Connection;
using db::sqlite_error;
using db::Statement;

constexpr std::string_view kPreImportPrefix = "pre_import_backup_";
// Companions SQLite keeps beside a database; they belong with it.
constexpr std::string_view kCompanions[] = {"-journal", "-wal", "-shm"};
// Beside a damaged file set aside, until the user has been told of it.
constexpr std::string_view kNoticeSuffix = ".notice";

bool is_damage(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Result<std::optional<std::string>> quick_check(const fs::path& path, int flags,
                                               std::chrono::milliseconds busy_timeout = kCheckBusyTimeout) {
  sqlite3* raw = nullptr;
  int code = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(raw);
  if (code != SQLITE_OK) return fail(raw != nullptr ? sqlite_error(raw) : sqlite_error(code));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count()));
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

// A name for the damaged file that no earlier one has.
fs::path aside_name(const fs::path& path) {
  std::string base = path.string() + ".damaged-" + util::utc_timestamp_now();
  fs::path kept = base;
  std::error_code ec;
  for (int n = 2; fs::exists(kept, ec) || fs::exists(kept.string() + std::string(kNoticeSuffix), ec) || ec; ++n) {
    kept = base + "-" + std::to_string(n);
  }
  return kept;
}

// Moves the database and its companions to `kept`.
Result<void> move_aside(const fs::path& path, const fs::path& kept) {
  std::error_code ec;
  for (auto companion : kCompanions) {
    fs::path from = path.string() + std::string(companion);
    if (fs::exists(from, ec)) fs::rename(from, kept.string() + std::string(companion), ec);
    if (ec) return fail(io_error(ec));
  }
  fs::rename(path, kept, ec);
  if (ec) return fail(io_error(ec));
  return {};
}

}  // namespace

Result<std::optional<std::string>> find_damage(const fs::path& path, std::chrono::milliseconds busy_timeout) {
  return quick_check(path, SQLITE_OPEN_READWRITE, busy_timeout);
}

Result<std::unique_ptr<db::Database>> open_at_start(const fs::path& path, std::chrono::milliseconds busy_timeout) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto damage = TRY(find_damage(path, busy_timeout));
    if (damage) {
      // The notice first: a start killed between the two leaves a notice of a
      // file still in place (dropped later), never a file set aside untold.
      fs::path kept = aside_name(path);
      TRY(storage::write_file(kept.string() + std::string(kNoticeSuffix), *damage));
      TRY(move_aside(path, kept));
    }
  }
  return db::Database::open(path);
}

std::vector<DamageNotice> unseen_damage_notices(const fs::path& path) {
  std::vector<DamageNotice> notices;
  std::string prefix = path.filename().string() + ".damaged-";
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(kNoticeSuffix)) continue;
    fs::path kept = it->path().string().substr(0, it->path().string().size() - kNoticeSuffix.size());
    std::error_code missing;
    if (!fs::is_regular_file(kept, missing)) {
      fs::remove(it->path(), missing);
      continue;
    }
    auto damage = storage::read_regular_file(it->path(), 64 * 1024);
    notices.push_back({kept, damage ? *damage : "", std::nullopt, it->path()});
  }
  // The stamp in the name orders them by time.
  std::sort(notices.begin(), notices.end(), [](const auto& a, const auto& b) { return a.kept < b.kept; });
  if (!notices.empty()) {
    auto copy = newest_sound_copy(path.parent_path(), path.filename());
    for (auto& notice : notices) notice.copy = copy;
  }
  return notices;
}

void mark_seen(const DamageNotice& notice) {
  std::error_code ec;
  fs::remove(notice.marker, ec);
}

DamageMessage damage_message(const DamageNotice& notice, const fs::path& path) {
  DamageMessage message;
  message.title = "Your vault could not be opened";
  message.text = "The vault database was damaged" + (notice.damage.empty() ? "" : " (" + notice.damage + ")") +
                 ". It was set aside as " + util::path_to_text(notice.kept) +
                 ", and Pixorra started with an empty vault.\n\n";
  if (notice.copy) {
    message.text += "The newest copy made before a restore is " + util::path_to_text(*notice.copy) +
                    ". To go back to it, quit Pixorra, copy it to " + util::path_to_text(path) +
                    " and start Pixorra again.";
  } else {
    message.text +=
        "No copy made before a restore is in the data folder: to bring your items back, restore a backup archive "
        "with Import backup in Settings.";
  }
  return message;
}

}  // namespace pixorra::storage
