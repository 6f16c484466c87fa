#include "storage/unique_fd.h"

#include "error/conversions.h"

namespace pixorra::storage {

Result<void> UniqueFd::close() {
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail(io_error_from_errno(errno));
  return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
  if (int error = write_all_or_errno(fd, bytes); error != 0) return fail(io_error_from_errno(error));
  return {};
}

int write_all_or_errno(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace pixorra::storage
