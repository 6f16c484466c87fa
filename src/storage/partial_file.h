#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::storage {

// A new file written under a temporary name beside its target and renamed into
// place by commit(), so the target never holds half a file; one that is not
// committed is removed when it goes.
class PartialFile {
 public:
  // Creates the temporary file in the target's directory. Failure: AppError::Io.
  static Result<PartialFile> create(const std::filesystem::path& target);
  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&&) = delete;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile();

  // Appends the bytes. Neither allocates nor throws, so it may run inside a
  // transfer's callback; false after a failed write, whose cause write_error() tells.
  bool append(std::string_view bytes) noexcept;
  // The failed write as AppError::Io.
  AppError write_error() const;

  // Closes the file, makes it readable (0644) and renames it to the target,
  // replacing what is there. Failure: AppError::Io, and the file is removed.
  Result<void> commit();

 private:
  PartialFile(std::filesystem::path target, std::string temp, int fd);
  void discard() noexcept;

  std::filesystem::path target_;
  std::string temp_;
  int fd_ = -1;
  int write_errno_ = 0;
};

}  // namespace pixorra::storage
