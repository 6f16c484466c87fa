#include "storage/start_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "db/schema.h"
#include "db/schema_check.h"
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

// A write refused for want of access: the file, its folder or a companion
// read-only or another user's, or a read-only disk. (SQLite opens a file it may
// only read read-only, and refuses the write then.)
bool is_refused_write(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM;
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

// What keeps the database file at `path`, sound to SQLite, from being a vault:
// another program's tables, or a schema that would harm the vault's saves (the
// restore's judgement). An empty database is a vault not yet made.
Result<std::optional<std::string>> foreign_content(const fs::path& path) {
  auto connection = TRY(db::open_connection_read_only(path));
  auto count = TRY(Statement::prepare(connection.get(), "SELECT count(*) FROM sqlite_master"));
  if (!TRY(count.step()) || TRY(count.integer(0)) == 0) return std::nullopt;
  if (!TRY(db::schema::has_vault_table(connection.get()))) {
    return std::string("it is not a Pixorra vault: it has no vault_items table");
  }
  return db::schema::find_harm(connection.get());
}

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// What keeps the thing at `path` from being a database file at all, followed
// through a link (a vault kept elsewhere behind one is fine): a folder, a
// pipe, a link to nothing. None for a regular file, or nothing there.
Result<std::optional<std::string>> wrong_form(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail(io_error_from_errno(errno));
  }
  std::string name = util::path_to_text(path.filename());
  if (S_ISLNK(info.st_mode)) {
    std::error_code ec;
    std::string target = util::path_to_text(fs::read_symlink(path, ec));
    if (::stat(path.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) {
        return name + " is a link to " + target + ", which does not exist";
      }
      return fail(io_error_from_errno(errno));
    }
    if (!S_ISREG(info.st_mode)) return name + " is a link to " + target + ", which is " + kind_of(info.st_mode);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    std::string kind = kind_of(info.st_mode);
    return name + (kind.starts_with("not") ? " is " + kind : " is " + kind + ", not a database file");
  }
  return std::nullopt;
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
    if (!fs::is_regular_file(copy, ec) || !odd_companions(copy).empty()) continue;
    auto damage = quick_check(copy, SQLITE_OPEN_READONLY);
    if (damage && !*damage) return copy;
  }
  return std::nullopt;
}

// A name for the damaged file that no earlier one has.
fs::path aside_name(const fs::path& path) {
  std::string base = path.string() + ".damaged-" + util::utc_timestamp_now();
  fs::path kept = base;
  for (int n = 2; name_taken(kept) || name_taken(kept.string() + std::string(kNoticeSuffix)); ++n) {
    kept = base + "-" + std::to_string(n);
  }
  return kept;
}

// Moves the database and its companions to `kept`; a link is moved itself,
// never what it points to.
Result<void> move_aside(const fs::path& path, const fs::path& kept) {
  std::error_code ec;
  for (auto companion : kCompanions) {
    fs::path from = path.string() + std::string(companion);
    if (name_taken(from)) fs::rename(from, kept.string() + std::string(companion), ec);
    if (ec) return fail(io_error(ec));
  }
  fs::rename(path, kept, ec);
  if (ec) return fail(io_error(ec));
  return {};
}

// Renames each odd companion of the vault beside it, as it is.
Result<void> set_aside_odd_companions(const fs::path& path) {
  for (const auto& file : odd_companions(path)) {
    std::string base = file.string() + ".set-aside-" + util::utc_timestamp_now();
    fs::path kept = base;
    for (int n = 2; name_taken(kept); ++n) kept = base + "-" + std::to_string(n);
    std::error_code ec;
    fs::rename(file, kept, ec);
    if (ec) return fail(io_error(ec));
    std::fprintf(stderr, "%s is no file SQLite could use; it was set aside as %s\n", util::path_to_text(file).c_str(),
                 util::path_to_text(kept).c_str());
  }
  return {};
}

}  // namespace

std::vector<fs::path> odd_companions(const fs::path& path) {
  std::vector<fs::path> odd;
  for (auto companion : kCompanions) {
    fs::path file = path.string() + std::string(companion);
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) continue;
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) odd.push_back(file);
  }
  return odd;
}

Result<std::optional<std::string>> find_damage(const fs::path& path, std::chrono::milliseconds busy_timeout) {
  if (!name_taken(path)) return std::nullopt;
  if (auto form = TRY(wrong_form(path))) return form;
  if (auto damage = TRY(quick_check(path, SQLITE_OPEN_READWRITE, busy_timeout))) return damage;
  return foreign_content(path);
}

Result<std::unique_ptr<db::Database>> open_at_start(const fs::path& path, std::chrono::milliseconds busy_timeout) {
  TRY(set_aside_odd_companions(path));
  {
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

Result<void> check_writable(const fs::path& path, const fs::path& media_dir, std::chrono::milliseconds busy_timeout) {
  // SQLite opens a journal it may only read for reading, and fails on it
  // later as a disk would: such a companion is found by name first.
  for (auto companion : kCompanions) {
    fs::path file = path.string() + std::string(companion);
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      return fail(AppError::io(io_error_from_errno(errno).message() + ": " + util::path_to_text(file)));
    }
  }
  {
    sqlite3* raw = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection connection(raw);
    if (code == SQLITE_OK) {
      sqlite3_extended_result_codes(raw, 1);
      sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count()));
      // A table made and dropped again in one transaction that is rolled back:
      // SQLite writes pages and its journal as a save does, and nothing stays.
      code = sqlite3_exec(raw, "BEGIN IMMEDIATE; CREATE TABLE pixorra_write_check (x)", nullptr, nullptr, nullptr);
      if (code == SQLITE_OK) code = sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (code != SQLITE_OK) {
      AppError error = raw != nullptr ? sqlite_error(raw) : sqlite_error(code);
      if (is_refused_write(code)) return fail(std::move(error));
      std::fprintf(stderr, "could not try writing the vault: %s\n", error.display().c_str());
    }
  }
  // Every generation stores its file here before the vault learns of it.
  auto trial = AtomicFile::create(media_dir / "write-check");
  if (!trial) return fail(AppError::io(trial.error().message() + ": " + util::path_to_text(media_dir)));
  return {};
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
    if (!name_taken(kept)) {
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
