#include "storage/file_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "error/conversions.h"
#include "util/random.h"
#include "util/text.h"

namespace pixorra::storage {
namespace {

namespace fs = std::filesystem;

// Room left in a file name for ".", ".tmp-XXXXXX" within the usual 255 bytes.
constexpr std::size_t kMaxTempStem = 240;
constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempSuffixLength = 6;

// Replaces the trailing "XXXXXX" of `name` with random letters and digits, as mkostemp does.
Result<void> fill_random_suffix(std::string& name) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto bytes = TRY(util::secure_random_bytes(kTempSuffixLength));
  for (std::size_t i = 0; i < kTempSuffixLength; ++i) {
    name[name.size() - kTempSuffixLength + i] = kLetters[bytes[i] % kLetters.size()];
  }
  return {};
}

Result<void> copy_stream(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_from_errno(errno));
    }
    if (got == 0) return {};
    TRY(write_all(out, std::string_view(buffer, static_cast<std::size_t>(got))));
  }
}

AppError not_regular_file(const fs::path& path) {
  return AppError::io("not a regular file: " + util::path_to_text(path));
}

std::atomic<int> user_umask{-1};

// The mask in force, read without changing it (umask() can only swap it).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

}  // namespace

Result<void> refuse_other_than_regular_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
  return fail(not_regular_file(path));
}

void use_private_file_modes() {
  mode_t previous = ::umask(077);
  int expected = -1;
  user_umask.compare_exchange_strong(expected, static_cast<int>(previous));
}

mode_t user_file_mask() {
  int mask = user_umask.load();
  return mask >= 0 ? static_cast<mode_t>(mask) : current_umask();
}

mode_t user_file_mode() {
  return 0666 & ~user_file_mask();
}

Result<RegularFile> open_regular_file(const fs::path& path) {
  auto not_regular = [&] { return not_regular_file(path); };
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

Result<std::string> read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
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

Result<void> read_exactly_at(int fd, std::uint64_t offset, std::span<char> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    ssize_t got = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(io_error_from_errno(errno));
    if (got == 0) return fail(AppError::io("the file ended before the data being read"));
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::size_t> read_up_to(int fd, std::span<char> into) {
  std::size_t size = 0;
  while (size < into.size()) {
    ssize_t got = ::read(fd, into.data() + size, into.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(io_error_from_errno(errno));
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  return size;
}

bool name_taken(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_real_dir(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<void> remove_if_present(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(io_error_from_errno(errno));
  return {};
}

Result<void> remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail(io_error(ec));
  return {};
}

Result<std::string> read_file(const fs::path& path) {
  return read_regular_file(path);
}

Result<AtomicFile> AtomicFile::create(const fs::path& target, mode_t mode, const std::optional<fs::path>& note_in) {
  std::string stem = target.filename().string();
  if (stem.size() > kMaxTempStem) stem.resize(kMaxTempStem);
  fs::path folder = target.parent_path();
  std::string temp = (folder / ("." + stem + std::string(kTempMarker) + "XXXXXX")).string();
  if (!note_in) {
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // created 0600
    if (fd.get() < 0) return fail(io_error_from_errno(errno));
    return AtomicFile(target, fs::path(temp), std::move(fd), mode, std::nullopt);
  }
  // The name is noted before the file exists, so no moment leaves it unnoted.
  auto absolute = fs::absolute(fs::path(temp));
  for (int attempt = 0;; ++attempt) {
    auto name = absolute.string();
    TRY(fill_random_suffix(name));
    auto note = TRY(WriteNote::create(*note_in, fs::path(name)));
    UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode));
    if (fd.get() >= 0) return AtomicFile(target, fs::path(name), std::move(fd), mode, std::move(note));
    if (errno != EEXIST || attempt == 100) return fail(io_error_from_errno(errno));
  }
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, fs::path())),
      fd_(std::move(other.fd_)),
      mode_(other.mode_),
      note_(std::exchange(other.note_, std::nullopt)) {}

AtomicFile::~AtomicFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void> AtomicFile::commit() {
  if (temp_.empty()) return fail(AppError::io("the file was already committed"));
  if (::fsync(fd_.get()) != 0) return fail(io_error_from_errno(errno));
  if (::fchmod(fd_.get(), mode_) != 0) return fail(io_error_from_errno(errno));
  TRY(fd_.close());
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(io_error_from_errno(errno));
  temp_.clear();
  note_.reset();
  auto folder = target_.parent_path();
  return sync_directory(folder.empty() ? fs::path(".") : folder);
}

Result<void> write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  auto file = TRY(AtomicFile::create(path, mode));
  TRY(write_all(file.fd(), bytes));
  return file.commit();
}

bool is_temporary_file_name(std::string_view name) {
  auto marker = name.rfind(kTempMarker);
  if (!name.starts_with('.') || marker == std::string_view::npos || marker < 2) return false;
  auto suffix = name.substr(marker + kTempMarker.size());
  return suffix.size() == kTempSuffixLength &&
         std::ranges::all_of(suffix, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

Result<void> copy_file_content(const fs::path& from, const fs::path& to, mode_t mode,
                               const std::optional<fs::path>& note_in) {
  auto in = TRY(open_regular_file(from));
  struct stat source {};
  if (::fstat(in.fd.get(), &source) != 0) return fail(io_error_from_errno(errno));
  struct stat target {};
  if (::stat(to.c_str(), &target) == 0 && target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
    return {};
  }
  auto out = TRY(AtomicFile::create(to, mode, note_in));
  TRY(copy_stream(in.fd.get(), out.fd()));
  return out.commit();
}

Result<UniqueFd> open_unnamed_file(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateFileMode));
  if (fd) return fd;
  // File systems without unnamed files: a named one, unlinked at once.
  if (errno != EOPNOTSUPP && errno != EISDIR) return fail(io_error_from_errno(errno));
  std::string name = (dir / ".unnamed.tmp-XXXXXX").string();
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return fail(io_error_from_errno(errno));
  ::unlink(name.c_str());
  return fd;
}

Result<void> sync_directory(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(io_error_from_errno(errno));
  if (::fsync(fd.get()) != 0) return fail(io_error_from_errno(errno));
  return {};
}

}  // namespace pixorra::storage
