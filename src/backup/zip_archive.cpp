#include "backup/zip_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "storage/file_io.h"

namespace pixorra::backup {

ScopedUtf8Locale::ScopedUtf8Locale() {
  utf8_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8_ != static_cast<locale_t>(0)) previous_ = ::uselocale(utf8_);
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
  if (utf8_ == static_cast<locale_t>(0)) return;
  ::uselocale(previous_);
  ::freelocale(utf8_);
}

AppError archive_error(archive* handle) {
  const char* message = handle != nullptr ? archive_error_string(handle) : nullptr;
  return AppError::zip(message != nullptr ? message : "unknown archive failure");
}

Result<ArchiveWriter> open_zip_writer(int fd) {
  ArchiveWriter writer(archive_write_new());
  if (!writer) return fail(AppError::zip("out of memory"));
  if (archive_write_set_format_zip(writer.get()) != ARCHIVE_OK) return fail(archive_error(writer.get()));
  // Unknown options only warn on older libraries; the defaults are the same.
  archive_write_set_format_option(writer.get(), "zip", "compression", "deflate");
  archive_write_set_format_option(writer.get(), "zip", "compression-level", "6");
  // Names are UTF-8 (made so when the archive is written) and flagged as such.
  archive_write_set_format_option(writer.get(), "zip", "hdrcharset", "UTF-8");
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  if (archive_write_open_fd(writer.get(), fd) != ARCHIVE_OK) return fail(archive_error(writer.get()));
  return writer;
}

Result<ArchiveReader> open_zip_reader(int fd) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return fail(AppError::zip("out of memory"));
  if (archive_read_support_format_zip_seekable(reader.get()) != ARCHIVE_OK) return fail(archive_error(reader.get()));
  // Names without the UTF-8 flag are taken as UTF-8 too, whatever the locale.
  archive_read_set_format_option(reader.get(), "zip", "hdrcharset", "UTF-8");
  if (archive_read_open_fd(reader.get(), fd, 1 << 16) != ARCHIVE_OK) {
    return fail(archive_error(reader.get()));
  }
  return reader;
}

namespace {

std::uint64_t little_endian(const char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

bool read_at(int fd, std::uint64_t offset, std::vector<char>& out, std::size_t size) {
  out.resize(size);
  return storage::read_exactly_at(fd, offset, out).has_value();
}

}  // namespace

bool has_name_with_nul(int in) {
  struct stat info {};
  if (::fstat(in, &info) != 0 || info.st_size < 0) return false;
  auto file_size = static_cast<std::uint64_t>(info.st_size);
  // The end record (22 bytes) sits within the last 64 KiB + 22 bytes (its comment).
  std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 65535 + 22);
  std::vector<char> tail;
  if (tail_size < 22 || !read_at(in, file_size - tail_size, tail, tail_size)) return false;
  std::size_t end = tail_size - 22 + 1;
  std::size_t found = std::string::npos;
  while (end-- > 0) {
    if (little_endian(&tail[end], 4) == 0x06054B50) {
      found = end;
      break;
    }
  }
  if (found == std::string::npos) return false;
  std::uint64_t directory_size = little_endian(&tail[found + 12], 4);
  std::uint64_t directory_offset = little_endian(&tail[found + 16], 4);
  if (directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
    // ZIP64: the locator right before the end record points at the ZIP64 end record.
    std::uint64_t end_offset = file_size - tail_size + found;
    std::vector<char> locator;
    if (end_offset < 20 || !read_at(in, end_offset - 20, locator, 20) || little_endian(&locator[0], 4) != 0x07064B50) {
      return false;
    }
    std::vector<char> record;
    if (!read_at(in, little_endian(&locator[8], 8), record, 56) || little_endian(&record[0], 4) != 0x06064B50) {
      return false;
    }
    directory_size = little_endian(&record[40], 8);
    directory_offset = little_endian(&record[48], 8);
  }
  std::vector<char> directory;
  if (directory_offset > file_size || directory_size > file_size - directory_offset ||
      !read_at(in, directory_offset, directory, directory_size)) {
    return false;
  }
  for (std::size_t at = 0; at + 46 <= directory.size() && little_endian(&directory[at], 4) == 0x02014B50;) {
    std::size_t name_length = little_endian(&directory[at + 28], 2);
    std::size_t extra_length = little_endian(&directory[at + 30], 2);
    std::size_t comment_length = little_endian(&directory[at + 32], 2);
    if (at + 46 + name_length > directory.size()) return false;
    if (std::memchr(&directory[at + 46], '\0', name_length) != nullptr) return true;
    at += 46 + name_length + extra_length + comment_length;
  }
  return false;
}

std::time_t zip_time_for_utc(std::time_t utc) {
  std::tm fields{};
  gmtime_r(&utc, &fields);
  fields.tm_isdst = -1;
  std::time_t local = std::mktime(&fields);
  return local == static_cast<std::time_t>(-1) ? utc : local;
}

}  // namespace pixorra::backup
