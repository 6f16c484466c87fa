#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "error/app_error.h"

namespace pixorra::storage {

// How long the check waits for a lock that another connection holds.
inline constexpr std::chrono::milliseconds kCheckBusyTimeout{5000};

// What keeps the file at `path` from serving as the vault, in words, or none
// when it is a sound vault (or nothing is there yet, or an empty database): its
// form (a folder, a pipe, a link to nothing; a link to a regular file is
// followed), what SQLite's quick check finds damaged (corrupt pages, a file
// that is not a database), or content that is not a vault's (another
// program's database, a schema that would harm the vault's saves: what the
// restore's check refuses, in its words). Any other
// failure (a lock held past `busy_timeout`, an unreadable file) is an
// error, not damage.
Result<std::optional<std::string>> find_damage(const std::filesystem::path& path,
                                               std::chrono::milliseconds busy_timeout = kCheckBusyTimeout);

// The companions beside the database at `path` (its journal, write-ahead log
// and shared memory) that are no regular file, followed through a link: none
// of SQLite's. Opening the database would wait on a pipe there for ever, and
// fail on the others.
std::vector<std::filesystem::path> odd_companions(const std::filesystem::path& path);

// Opens the vault database at start-up after find_damage. A journal
// companion beside it that is no regular file is first renamed aside
// ("<name>-journal.set-aside-<UTC stamp>"): SQLite could not use it. A damaged file (a
// link itself, never what it points to) is moved aside, with its journal
// companions, under "<name>.damaged-<UTC stamp>",
// with a notice beside it ("….notice") kept until the user has seen it, and an
// empty vault opens in its place. When the notice cannot be written nothing is
// moved and the start fails.
Result<std::unique_ptr<db::Database>> open_at_start(const std::filesystem::path& path,
                                                    std::chrono::milliseconds busy_timeout = kCheckBusyTimeout);

// Whether the program can write the vault at `path` (one that opens) and save
// files in `media_dir`: SQLite makes a change in it and takes it back (which
// needs vault.db, its folder and its journal companions writable), and a file
// is made and removed in `media_dir`. Fails when either is refused for want of
// write access: a read-only file or folder, one of another user, a read-only
// disk. Any other failure of the trial (a lock held past `busy_timeout`) is no
// sign of that and passes.
Result<void> check_writable(const std::filesystem::path& path, const std::filesystem::path& media_dir,
                            std::chrono::milliseconds busy_timeout = kCheckBusyTimeout);

// A damaged vault set aside at a start that the user has not been told about.
struct DamageNotice {
  std::filesystem::path kept;                 // the damaged file, set aside
  std::string damage;                         // what the quick check found
  std::optional<std::filesystem::path> copy;  // the newest sound pre-import copy
  std::filesystem::path marker;
};

// The notices beside the database at `path` that the user has not seen, oldest
// first. A notice whose damaged file (of whatever kind) is gone (the move
// failed) is dropped.
std::vector<DamageNotice> unseen_damage_notices(const std::filesystem::path& path);

// The user has been told: the notice is not given again. Best effort.
void mark_seen(const DamageNotice& notice);

// What the user is told: a title and the text naming the file set aside and
// the copy to go back to.
struct DamageMessage {
  std::string title;
  std::string text;
};
DamageMessage damage_message(const DamageNotice& notice, const std::filesystem::path& path);

}  // namespace pixorra::storage
