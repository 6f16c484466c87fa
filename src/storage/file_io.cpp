#include "storage/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "error/conversions.h"
#include "storage/unique_fd.h"

namespace pixorra::storage {

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(io_error_from_errno(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(io_error_from_errno(errno));
  if (S_ISDIR(info.st_mode)) return fail(io_error_from_errno(EISDIR));
  std::string content;
  if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_from_errno(errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(io_error_from_errno(errno));
  TRY(write_all(fd.get(), bytes));
  return fd.close();
}

Result<void> copy_file_content(const std::filesystem::path& from, const std::filesystem::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(io_error_from_errno(errno));
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) return fail(io_error_from_errno(errno));
  if (S_ISDIR(source.st_mode)) return fail(io_error_from_errno(EISDIR));
  // Opening the target with O_TRUNC would empty the source first when both are
  // one file (the same path, a symbolic or a hard link).
  struct stat target {};
  if (::stat(to.c_str(), &target) == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
    return {};
  }
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return fail(io_error_from_errno(errno));
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_from_errno(errno));
    }
    if (got == 0) break;
    TRY(write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(got))));
  }
  return out.close();
}

}  // namespace pixorra::storage
