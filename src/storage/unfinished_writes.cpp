#include "storage/unfinished_writes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "error/conversions.h"
#include "storage/file_io.h"
#include "util/random.h"

namespace pixorra::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotePrefix = ".unfinished-write-";
// A note is written under this suffix and renamed once it names its file, so
// a note without it always names one.
constexpr std::string_view kDraftSuffix = ".new";
constexpr std::size_t kMaxNoteSize = 8192;

// A note that no running process holds: what it names, and when the note
// itself last changed (its status change time, which no one can set back).
struct AbandonedNote {
  std::string content;
  struct timespec changed;
};

// The note, or none while a running process holds it.
Result<std::optional<AbandonedNote>> read_abandoned_note(const fs::path& note) {
  UniqueFd fd(::open(note.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return fail(io_error_from_errno(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(io_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) return fail(AppError::io("not a regular file: " + note.string()));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    return fail(io_error_from_errno(errno));
  }
  std::string content(kMaxNoteSize, '\0');
  content.resize(TRY(read_up_to(fd.get(), std::span(content))));
  return AbandonedNote{std::move(content), info.st_ctim};
}

// Some file systems (FAT on a USB stick) keep times to 2 seconds: a file made
// just after its note may show a time a little before it.
constexpr time_t kCoarseTimeSlack = 2;

// Whether the file was last written before its note was, beyond that slack.
bool written_before(const struct timespec& file, const struct timespec& note) {
  time_t bound = note.tv_sec - kCoarseTimeSlack;
  return file.tv_sec < bound || (file.tv_sec == bound && file.tv_nsec < note.tv_nsec);
}

// The folder at `dir` opened without following any link on the way, as a
// handle for the calls relative to it; -1 (errno set) where a component is a
// link or no folder.
UniqueFd open_folder_without_links(const fs::path& dir) {
  UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const auto& part : dir.relative_path()) {
    if (folder.get() < 0) break;
    folder = UniqueFd(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return folder;
}

// Removes the file a note names, when it is in the form the program notes its
// files: an absolute path with no "." or ".." and a temporary file's name,
// reached folder by folder without a link, a regular file, and written since
// the note was (the program notes a file before making it, so a file older
// than its note is someone else's). Anything else is left where it is.
Result<void> remove_noted_file(const fs::path& file, const struct timespec& noted) {
  // The normal form has no ".", no ".." and no doubled separator.
  if (!file.is_absolute() || file.lexically_normal().native() != file.native() || !file.has_filename()) return {};
  for (const auto& part : file) {
    if (part == "..") return {};  // "/.." stays in the normal form
  }
  if (!is_temporary_file_name(file.filename().string())) return {};
  auto folder = open_folder_without_links(file.parent_path());
  if (folder.get() < 0) return {};
  struct stat info {};
  if (::fstatat(folder.get(), file.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(io_error_from_errno(errno));
  }
  if (!S_ISREG(info.st_mode) || written_before(info.st_mtim, noted)) return {};
  if (::unlinkat(folder.get(), file.filename().c_str(), 0) != 0 && errno != ENOENT) {
    return fail(io_error_from_errno(errno));
  }
  return {};
}

// The path to note for `file`: its folder as it is, links resolved, so that a
// later start reaches it without following one.
fs::path noted_path(const fs::path& file) {
  auto absolute = fs::absolute(file).lexically_normal();
  std::error_code ec;
  auto folder = fs::canonical(absolute.parent_path(), ec);
  return ec ? absolute : folder / absolute.filename();
}

}  // namespace

Result<WriteNote> WriteNote::create(const fs::path& data_dir, const fs::path& temp_file) {
  auto note = data_dir / (std::string(kNotePrefix) + TRY(util::secure_random_hex(8)));
  auto draft = note;
  draft += kDraftSuffix;
  UniqueFd fd(::open(draft.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode));
  if (fd.get() < 0) return fail(io_error_from_errno(errno));
  auto written = [&]() -> Result<void> {
    if (::flock(fd.get(), LOCK_EX) != 0) return fail(io_error_from_errno(errno));
    TRY(write_all(fd.get(), noted_path(temp_file).string()));
    if (::rename(draft.c_str(), note.c_str()) != 0) return fail(io_error_from_errno(errno));
    return {};
  }();
  if (!written) {
    ::unlink(draft.c_str());
    return fail(std::move(written).error());
  }
  return WriteNote(std::move(note), std::move(fd));
}

WriteNote::WriteNote(WriteNote&& other) noexcept
    : note_(std::exchange(other.note_, fs::path())), fd_(std::move(other.fd_)) {}

WriteNote::~WriteNote() {
  // Removed while still locked, so no start reads it half gone.
  if (!note_.empty()) ::unlink(note_.c_str());
}

Result<void> remove_unfinished_writes(const fs::path& data_dir) {
  std::optional<AppError> first_failure;
  auto failed = [&](AppError error) {
    if (!first_failure) first_failure = std::move(error);
  };
  std::error_code ec;
  fs::directory_iterator listing(data_dir, ec);
  if (ec) return fail(io_error(ec));
  for (auto end = fs::directory_iterator(); listing != end; listing.increment(ec)) {
    if (ec) return fail(io_error(ec));
    auto note = listing->path();
    auto name = note.filename().string();
    if (!name.starts_with(kNotePrefix)) continue;
    auto content = read_abandoned_note(note);
    if (!content) {
      failed(std::move(content).error());
      continue;
    }
    if (!*content) continue;  // its process still writes
    // A draft was never renamed, so its file was never made.
    if (!name.ends_with(kDraftSuffix)) {
      if (auto removed = remove_noted_file(fs::path((*content)->content), (*content)->changed); !removed) {
        failed(std::move(removed).error());
        continue;
      }
    }
    if (auto removed = remove_if_present(note); !removed) failed(std::move(removed).error());
  }
  if (first_failure) return fail(std::move(*first_failure));
  return {};
}

}  // namespace pixorra::storage
