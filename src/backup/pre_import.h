#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

// The pre-import copies: "vault.db" and "brand_kit.json" as they were just
// before a restore replaced them, kept in a "pre_import_backup_<UTC stamp>"
// folder of the data directory that the program never reads or deletes. A
// restore stages them in its work folder; moving them into place comes before
// anything is replaced, at the restore's commit or at the start that finishes it.
namespace pixorra::backup {

inline constexpr std::string_view kPreImportPrefix = "pre_import_backup_";

// Whether `name` is a pre-import folder's: the prefix and a "%Y%m%d_%H%M%S" stamp.
bool is_pre_import_name(std::string_view name);

// What the pre-import copies take on disk: the brand kit, and the database when
// it stays in use (a replaced one is kept as it is, see keep_replaced_database).
std::uint64_t pre_import_size(const std::filesystem::path& data_dir, bool database_replaced);

// Copies into `folder` (of the work folder) the brand kit and, when the restore
// does not replace it, the database, as they are just before the restore.
Result<void> stage_pre_import_copies(const std::filesystem::path& data_dir, const std::filesystem::path& folder,
                                     bool database_replaced);

// What becomes of copies a pre-import folder holds already.
enum class EarlierCopies {
  // A restore under way: two within one second share the folder, and the
  // later one's copies take the places of the earlier one's.
  Replaced,
  // The finish at a start: the marker may name an older restore's folder, whose
  // copies stay as they are.
  Kept,
};

// The pre-import folder the finish puts the copies in: `named` (the folder the
// commit marker names), unless something other than a folder has that name
// (then, as for a marker naming none, a folder stamped now).
Result<std::filesystem::path> pre_import_folder(const std::filesystem::path& data_dir,
                                                const std::optional<std::string>& named);

// Puts the copies of the staged pre-import folder `named` of `work`, when it is
// a folder of regular files as the restore writes them, into `target` of the
// data directory; without them (a marker naming a folder never staged) the
// copies are made now: nothing has replaced the vault or the kit yet, as the
// copies come first.
Result<void> place_pre_import_copies(const std::filesystem::path& work, const std::filesystem::path& data_dir,
                                     const std::optional<std::string>& named, const std::filesystem::path& target,
                                     bool database_replaced, EarlierCopies earlier);

// The brand kit that the finish is about to replace is copied into a
// pre-import folder first, unless a copy of it is there already.
Result<void> keep_replaced_kit(const std::filesystem::path& data_dir, const std::filesystem::path& folder);

// The database that the restore is about to replace becomes the pre-import
// copy itself: a second name for the file, which nothing writes once the
// restored database takes its place. Where the file system has no links, the
// name is a link, or a journal beside it still holds part of its content, it
// is copied.
Result<void> keep_replaced_database(const std::filesystem::path& data_dir, const std::filesystem::path& folder,
                                    EarlierCopies earlier);

}  // namespace pixorra::backup
