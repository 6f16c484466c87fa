#include "storage/data_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error/conversions.h"
#include "storage/file_io.h"
#include "util/text.h"

namespace pixorra::storage {

Result<std::filesystem::path> user_data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return fail(AppError::other("Could not resolve app data directory"));
  return std::filesystem::path(home) / ".local" / "share";
}

namespace {

// Creates the missing folders of `dir`, each with `mode` whatever the
// process's file-creation mask; existing folders are left alone (one may sit
// on a read-only mount).
Result<std::filesystem::path> make_folders(std::filesystem::path dir, mode_t mode) {
  std::filesystem::path prefix;
  struct stat info {};
  for (const auto& part : dir) {
    prefix /= part;
    if (::stat(prefix.c_str(), &info) == 0) continue;
    if (::mkdir(prefix.c_str(), mode) != 0) {
      if (errno != EEXIST) return fail(io_error_from_errno(errno));
    } else if (::chmod(prefix.c_str(), mode) != 0) {
      return fail(io_error_from_errno(errno));
    }
  }
  if (::stat(dir.c_str(), &info) != 0) return fail(io_error_from_errno(errno));
  if (!S_ISDIR(info.st_mode)) return fail(io_error(std::make_error_code(std::errc::not_a_directory)));
  return dir;
}

}  // namespace

Result<std::filesystem::path> ensure_dir(std::filesystem::path dir) {
  // A folder made where the user chose is theirs, as one they made themselves.
  return make_folders(std::move(dir), 0777 & ~user_file_mask());
}

Result<std::filesystem::path> ensure_private_dir(std::filesystem::path dir) {
  return make_folders(std::move(dir), 0700);
}

namespace {

void make_entry_private(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || info.st_uid != ::geteuid()) return;
  if ((info.st_mode & 077) != 0) ::chmod(path.c_str(), info.st_mode & 07700);
}

}  // namespace

void make_private(const std::filesystem::path& dir) {
  // A folder already closed to others was tightened before (or made private):
  // its tree is not walked again at every start. A data folder kept elsewhere
  // behind a link is judged, and tightened, by its target.
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & 077) == 0) return;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    make_entry_private(it->path());
  }
  // Last, so that a walk cut short is done again next time.
  if (info.st_uid == ::geteuid()) ::chmod(dir.c_str(), info.st_mode & 07700);
}

Result<UniqueFd> lock_data_dir(const std::filesystem::path& dir) {
  // Close-on-exec: a child (a browser started by the opener) must not keep it.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(io_error_from_errno(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return fail(AppError::other(util::path_to_text(dir) + " is in use by another running Pixorra"));
    }
    std::fprintf(stderr, "could not lock the data folder (%s); going on without\n", std::strerror(errno));
  }
  return fd;
}

Result<std::filesystem::path> app_data_dir() {
  return ensure_private_dir(TRY(user_data_home()) / "Pixorra");
}

Result<std::filesystem::path> vault_media_dir() {
  return ensure_private_dir(TRY(app_data_dir()) / "media");
}

Result<std::filesystem::path> thumbnails_dir() {
  return ensure_private_dir(TRY(app_data_dir()) / "thumbnails");
}

}  // namespace pixorra::storage
