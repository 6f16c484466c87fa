#include "storage/file_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "error/conversions.h"
#include "util/text.h"

namespace pixorra::storage {

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
  auto not_regular = [&] { return AppError::io("not a regular file: " + util::path_to_text(path)); };
  // Looked at before opening: opening a device can have effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(io_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) return fail(not_regular());
  // O_NONBLOCK: a FIFO swapped in after the look would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(io_error_from_errno(errno));
  if (::fstat(fd.get(), &info) != 0) return fail(io_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) return fail(not_regular());
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(io_error_from_errno(errno));
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = TRY(open_regular_file(path));
  auto too_large = [&](std::uint64_t size) {
    return AppError::io(
        fmt::format("{} is too large ({} bytes; the limit is {} bytes)", util::path_to_text(path), size, max_bytes));
  };
  if (file.size > max_bytes) return fail(too_large(file.size));
  std::string content;
  content.reserve(static_cast<std::size_t>(file.size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(file.fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_from_errno(errno));
    }
    if (got == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
      return fail(too_large(content.size() + static_cast<std::size_t>(got)));
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  return read_regular_file(path);
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(io_error_from_errno(errno));
  TRY(write_all(fd.get(), bytes));
  return fd.close();
}

Result<void> copy_file_content(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto opened = TRY(open_regular_file(from));
  const UniqueFd& in = opened.fd;
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) return fail(io_error_from_errno(errno));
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
