#pragma once

#include <filesystem>

#include "error/app_error.h"
#include "storage/unique_fd.h"

namespace pixorra::storage {

// The per-user application-data directory: $XDG_DATA_HOME when set and
// absolute, else $HOME/.local/share. Not created.
Result<std::filesystem::path> user_data_home();

// The data directory, user_data_home()/"Pixorra", created private (0700) with
// its parents on every call. No home directory: Other("Could not resolve app
// data directory").
Result<std::filesystem::path> app_data_dir();

// app_data_dir()/"media", created private on every call.
Result<std::filesystem::path> vault_media_dir();

// app_data_dir()/"thumbnails", created private on every call.
Result<std::filesystem::path> thumbnails_dir();

// Creates `dir` and its missing parents, for the user's own folders (a
// destination they chose): what it creates gets the user's file-creation mask,
// not the program's private one. An existing directory is no error.
Result<std::filesystem::path> ensure_dir(std::filesystem::path dir);

// As ensure_dir, but what it creates is private to the user (0700). For the
// data directory and everything below it; an existing directory keeps its mode.
Result<std::filesystem::path> ensure_private_dir(std::filesystem::path dir);

// Takes the group's and others' permissions away from `dir` and everything
// below it that the user owns (links below it are left alone): what an earlier
// version made readable becomes private. `dir` may be a link to the folder, whose
// target is then tightened. Best effort: a file that cannot be changed keeps its
// mode. Does nothing when `dir` itself is already private.
void make_private(const std::filesystem::path& dir);

// Takes `dir` for this process alone: an advisory lock on the folder itself,
// held while the answered descriptor is open and released when the process
// ends, however it ends. Fails with Other ("<dir> is in use by another running
// Pixorra") when another process holds it, with Io when the folder cannot be
// opened. A file system without such locks is no failure.
Result<UniqueFd> lock_data_dir(const std::filesystem::path& dir);

}  // namespace pixorra::storage
