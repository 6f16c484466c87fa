#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <clocale>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::backup {

// Switches the calling thread to a UTF-8 character type for its lifetime:
// libarchive converts entry names through the thread's locale, and under the
// "C" locale every non-ASCII name would be lost.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale();
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;
  ~ScopedUtf8Locale();

 private:
  locale_t utf8_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

// AppError::Zip with the archive's current message.
AppError archive_error(archive* handle);

struct ArchiveWriteCloser {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct ArchiveReadCloser {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
struct EntryCloser {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteCloser>;
using ArchiveReader = std::unique_ptr<archive, ArchiveReadCloser>;
using Entry = std::unique_ptr<archive_entry, EntryCloser>;

// A ZIP writer on an open file descriptor (Deflate at level 6). The caller
// keeps the descriptor open until the writer is closed.
Result<ArchiveWriter> open_zip_writer(int fd);

// A ZIP reader on an open regular file that reads its central directory; every
// compression method libarchive knows (Deflate, stored, bzip2, XZ, Zstandard,
// …) is read. The caller keeps the descriptor open while the reader lives.
Result<ArchiveReader> open_zip_reader(int fd);

// Whether an entry name in the archive's central directory holds a NUL byte.
// libarchive cuts names at the first NUL, which would hide the rest of such a
// name from every later check. An archive whose directory cannot be found
// answers false and is left for the reader to refuse.
bool has_name_with_nul(int fd);

// The time to give an entry so that the ZIP date and time fields, which the
// writer fills in local time, show `utc` as UTC whatever the time zone.
std::time_t zip_time_for_utc(std::time_t utc);

}  // namespace pixorra::backup
