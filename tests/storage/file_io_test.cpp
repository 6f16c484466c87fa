#include "storage/file_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "support/temp_data_home.h"

namespace pixorra::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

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
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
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
  ASSERT_TRUE(write_file(path, "short"));
  EXPECT_EQ(read_file(path).value(), "short");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kit.json"});

  ASSERT_TRUE(write_file(dir.path() / "shared.png", "x", 0644));
  EXPECT_EQ(mode_of(dir.path() / "shared.png"), 0644u);
}

TEST(WriteFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto path = dir.path() / "kit.json";
  ASSERT_TRUE(write_file(path, "old content"));
  {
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
  ASSERT_TRUE(write_file(long_name, "long"));
  EXPECT_EQ(read_file(long_name).value(), "long");
}

TEST(OpenRegularFile, OpensFilesAndRefusesEverythingElseAtOnce) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.path() / "file", "content"));
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir.path() / "folder");

  auto file = open_regular_file(dir.path() / "file");
  ASSERT_TRUE(file.has_value()) << file.error().display();
  EXPECT_EQ(read_regular_file(dir.path() / "file").value(), "content");

  // A pipe with no writer would block an ordinary open for ever.
  for (const char* name : {"fifo", "folder"}) {
    auto opened = std::async(std::launch::async, [&] { return open_regular_file(dir.path() / name); });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    auto result = opened.get();
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().display(), "IO error: Not a regular file: " + (dir.path() / name).string());
  }
  auto missing = open_regular_file(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace pixorra::storage
