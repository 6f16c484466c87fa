/*
 * Exercises the file reading, writing and copying functions against real files in a fresh
 * temporary directory per case. Readers are checked to accept regular files and refuse everything
 * else, and the writers to put a complete new file in place of the old name or leave the old one
 * untouched. Failures in the middle of a write are provoked with a process-wide file size limit.
 * After such cases the directory is listed, so a temporary file left behind fails the test just as
 * wrong content does.
 */
#include "storage/file_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "support/temp_data_home.h"
#include "support/unblocking_fifo.h"

namespace pixorra::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::UnblockingFifo;

// The explicit length 10 keeps the zero byte inside the content; built from the bare literal, the
// string would stop after "bytes" and a reader that cuts at a zero byte would pass unnoticed.
TEST(ReadRegularFile, ReadsRegularFilesAndThroughLinksToThem) {
  TempDir dir;
  auto file = dir.path() / "a.png";
  ASSERT_TRUE(write_file(file, std::string("bytes\0more", 10)));
  fs::create_symlink(file, dir.path() / "link.png");
  ASSERT_TRUE(write_file(dir.path() / "empty", ""));
  EXPECT_EQ(read_regular_file(file).value(), std::string("bytes\0more", 10));
  EXPECT_EQ(read_regular_file(dir.path() / "link.png").value(), std::string("bytes\0more", 10));
  EXPECT_EQ(read_regular_file(dir.path() / "empty").value(), "");
  // The opened result carries the size next to the open file: 5 + 1 + 4 = 10 bytes, the zero byte
  // included.
  auto opened = open_regular_file(file);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->size, 10u);
}

// Anything but a regular file fails at once with a clear error and is never
// read: a FIFO would block for ever, /dev/zero never ends.
TEST(ReadRegularFile, RefusesEverythingButRegularFiles) {
  TempDir dir;
  UnblockingFifo fifo(dir.path() / "pipe.png");
  fs::create_symlink(fifo.path(), dir.path() / "link-to-pipe.png");
  fs::create_directories(dir.path() / "folder.png");
  auto socket_path = dir.path() / "socket.png";
  // Binding alone creates the socket's entry in the directory, so no listen or accept is needed to
  // get a path of that type.
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  for (const fs::path& path : {fifo.path(), dir.path() / "link-to-pipe.png", fs::path("/dev/zero"),
                               fs::path("/dev/null"), dir.path() / "folder.png", socket_path}) {
    // Reading and copying must refuse the same paths with the same text, so each path goes through
    // both.
    for (bool through_copy : {false, true}) {
      // Starts as a text no error has, so an unexpected success shows up as a mismatch in the
      // comparison below.
      std::string error = "succeeded";
      if (through_copy) {
        if (auto copied = copy_file_content(path, dir.path() / "copy"); !copied) error = copied.error().display();
      } else {
        if (auto read = read_regular_file(path); !read) error = read.error().display();
      }
      // The message names the path as the caller gave it: for the link that is the link's own
      // path, not the pipe behind it.
      EXPECT_EQ(error, "IO error: not a regular file: " + path.string()) << through_copy;
    }
  }
  // The type has to be found out without opening the pipe, and a refused source must not leave
  // even an empty target.
  EXPECT_FALSE(fifo.was_opened());
  EXPECT_FALSE(fs::exists(dir.path() / "copy"));
  ::close(listener);
}

TEST(ReadRegularFile, MissingFilesAreIoErrors) {
  TempDir dir;
  auto missing = read_regular_file(dir.path() / "gone.png");
  ASSERT_FALSE(missing);
  // The system's own text and number are part of the message; 2 is ENOENT on Linux.
  EXPECT_EQ(missing.error().display(), "IO error: No such file or directory (os error 2)");
}

// The limit is inclusive: 1000 bytes pass a limit of 1000 and fail one of 999, with both numbers
// in the error.
TEST(ReadRegularFile, AFileAboveTheLimitFailsBeforeItIsRead) {
  TempDir dir;
  auto file = dir.path() / "big.png";
  ASSERT_TRUE(write_file(file, std::string(1000, 'x')));
  EXPECT_EQ(read_regular_file(file, 1000).value().size(), 1000u);
  auto refused = read_regular_file(file, 999);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "IO error: " + file.string() + " is too large (1000 bytes; the limit is 999 bytes)");
}

// Sorted because directory iteration has no defined order and the callers compare whole lists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// The mask drops the file type bits that stat returns in the same field, leaving permissions that
// compare directly with 0600 or 0644.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Makes every write past `bytes` fail with EFBIG for the scope: a disk that
// fills up in the middle of a write.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns EFBIG and the code under test can handle it.
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Lowers just the soft limit. The hard limit keeps its old value, since an unprivileged
    // process could not raise it again in the destructor.
    rlimit limit{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back first, then the handler, so there is no moment when the low limit meets
  // the default, fatal signal action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t previous_handler_;
};

TEST(WriteFile, ReplacesTheWholeFileWithAPrivateOneAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto path = dir.path() / "kit.json";
  ASSERT_TRUE(write_file(path, std::string(10000, 'a')));
  // Far shorter than the 10000 bytes before it: overwriting in place without truncating would
  // leave a tail of 'a' behind.
  ASSERT_TRUE(write_file(path, "short"));
  EXPECT_EQ(read_file(path).value(), "short");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kit.json"});

  // The third argument replaces the private default mode of 0600.
  ASSERT_TRUE(write_file(dir.path() / "shared.png", "x", 0644));
  EXPECT_EQ(mode_of(dir.path() / "shared.png"), 0644u);
}

TEST(WriteFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto path = dir.path() / "kit.json";
  ASSERT_TRUE(write_file(path, "old content"));
  {
    // Set after the old content is written. The 100000 bytes below pass 4096 on the way, so the
    // write fails part way through, and the scope ends before the checks.
    FileSizeLimit full(4096);
    auto result = write_file(path, std::string(100000, 'n'));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  }
  EXPECT_EQ(read_file(path).value(), "old content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kit.json"});

  // A folder in the way is never replaced.
  fs::create_directories(dir.path() / "folder" / "inside");
  EXPECT_FALSE(write_file(dir.path() / "folder", "x").has_value());
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder" / "inside"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "kit.json"}));
}

TEST(WriteFile, ReplacesALinkItselfNotTheFileItPointsTo) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.path() / "target", "target content"));
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  fs::create_hard_link(dir.path() / "target", dir.path() / "hard");
  ASSERT_TRUE(write_file(dir.path() / "link", "new"));
  // The hard link shares its data with "target", so writing into the existing file would change
  // both names. Replacing the directory entry leaves "target" as it was.
  ASSERT_TRUE(write_file(dir.path() / "hard", "new"));
  EXPECT_EQ(read_file(dir.path() / "target").value(), "target content");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(read_file(dir.path() / "link").value(), "new");
}

TEST(CopyFileContent, CopiesThroughATemporaryFileAndKeepsTheTargetOnFailure) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.path() / "source", std::string(100000, 's')));
  ASSERT_TRUE(write_file(dir.path() / "target", "kept"));
  {
    FileSizeLimit full(4096);
    EXPECT_FALSE(copy_file_content(dir.path() / "source", dir.path() / "target").has_value());
  }
  EXPECT_EQ(read_file(dir.path() / "target").value(), "kept");
  // Neither the partial copy nor its temporary name may remain beside the two files.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"source", "target"}));

  ASSERT_TRUE(copy_file_content(dir.path() / "source", dir.path() / "target"));
  EXPECT_EQ(read_file(dir.path() / "target").value(), std::string(100000, 's'));
  EXPECT_EQ(mode_of(dir.path() / "target"), 0600u);
}

TEST(AtomicFile, NothingAppearsUntilCommitAndAnAbandonedFileLeavesNoTrace) {
  TempDir dir;
  auto target = dir.path() / "backup.zip";
  ASSERT_TRUE(write_file(target, "earlier backup"));
  {
    // Leaves the scope without a commit, and its destruction has to remove the half-written file.
    // Until then the target still reads as the earlier backup.
    auto file = AtomicFile::create(target).value();
    ASSERT_TRUE(write_all(file.fd(), "half of a new"));
    EXPECT_EQ(read_file(target).value(), "earlier backup");
  }
  EXPECT_EQ(read_file(target).value(), "earlier backup");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"backup.zip"});

  auto file = AtomicFile::create(target).value();
  ASSERT_TRUE(write_all(file.fd(), "new backup"));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_file(target).value(), "new backup");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"backup.zip"});

  // A name near the file system's limit still gets a temporary file beside it.
  auto long_name = dir.path() / (std::string(250, 'n') + ".zip");
  // The name is 250 + 4 = 254 bytes, one below the usual limit of 255, so a temporary name made by
  // appending a suffix to it would be too long.
  ASSERT_TRUE(write_file(long_name, "long"));
  EXPECT_EQ(read_file(long_name).value(), "long");
}

}  // namespace
}  // namespace pixorra::storage
