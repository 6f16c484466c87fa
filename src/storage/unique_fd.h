#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "error/app_error.h"

namespace pixorra::storage {

// Owns a file descriptor and closes it when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor held (if any) and takes `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Hands the descriptor over; the caller closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now, so that a failing close (a late write error) is reported.
  Result<void> close();

 private:
  int fd_;
};

// Writes all the bytes, retrying short and interrupted writes. Failure: AppError::Io.
Result<void> write_all(int fd, std::string_view bytes);
// The same for code that must neither allocate nor throw (a transfer's
// callback): the error number of a failed write, 0 when all bytes went out.
int write_all_or_errno(int fd, std::string_view bytes) noexcept;

}  // namespace pixorra::storage
