/*
 * Holds an unfinished file as a descriptor and a temporary path: create() sets both, append()
 * writes through the descriptor, and commit() or the destructor ends them. The first failed write
 * is kept in write_errno_, which makes later appends fail and commit() report it instead of
 * renaming. An fd_ of -1 and an empty temp_ mean nothing is left to close or delete, so discard()
 * can run twice.
 */
#include "storage/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "error/conversions.h"

namespace pixorra::storage {

Result<PartialFile> PartialFile::create(const std::filesystem::path& target) {
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".partial-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(io_error_from_errno(errno));
  return PartialFile(target, std::move(temp), fd);
}

PartialFile::PartialFile(std::filesystem::path target, std::string temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      write_errno_(other.write_errno_) {
  // A moved-from string may still hold its text, and the destructor of `other` would then delete
  // the file this object now owns.
  other.temp_.clear();
}

PartialFile::~PartialFile() {
  discard();
}

void PartialFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool PartialFile::append(std::string_view bytes) noexcept {
  if (write_errno_ != 0 || fd_ < 0) return false;
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      write_errno_ = errno;
      return false;
    }
    // write() may take fewer bytes than it was offered; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

AppError PartialFile::write_error() const {
  return io_error_from_errno(write_errno_ != 0 ? write_errno_ : EBADF);
}

Result<void> PartialFile::commit() {
  if (write_errno_ != 0 || fd_ < 0) {
    AppError error = write_error();
    discard();
    return fail(std::move(error));
  }
  // Taken out of fd_ first, so that discard() after a failure below does not close the same number
  // again.
  int fd = std::exchange(fd_, -1);
  bool ok = ::fchmod(fd, 0644) == 0;
  int failure = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) ok = false, failure = errno;
  if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) ok = false, failure = errno;
  if (!ok) {
    discard();
    return fail(io_error_from_errno(failure));
  }
  // The temporary name is gone after the rename; the destructor must not unlink it.
  temp_.clear();
  return {};
}

}  // namespace pixorra::storage
