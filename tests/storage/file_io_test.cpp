#include "storage/file_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "support/temp_data_home.h"
#include "support/unblocking_fifo.h"

namespace pixorra::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::UnblockingFifo;

TEST(ReadRegularFile, ReadsRegularFilesAndThroughLinksToThem) {
  TempDir dir;
  auto file = dir.path() / "a.png";
  ASSERT_TRUE(write_file(file, std::string("bytes\0more", 10)));
  fs::create_symlink(file, dir.path() / "link.png");
  ASSERT_TRUE(write_file(dir.path() / "empty", ""));
  EXPECT_EQ(read_regular_file(file).value(), std::string("bytes\0more", 10));
  EXPECT_EQ(read_regular_file(dir.path() / "link.png").value(), std::string("bytes\0more", 10));
  EXPECT_EQ(read_regular_file(dir.path() / "empty").value(), "");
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
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  for (const fs::path& path : {fifo.path(), dir.path() / "link-to-pipe.png", fs::path("/dev/zero"),
                               fs::path("/dev/null"), dir.path() / "folder.png", socket_path}) {
    for (bool through_copy : {false, true}) {
      std::string error = "succeeded";
      if (through_copy) {
        if (auto copied = copy_file_content(path, dir.path() / "copy"); !copied) error = copied.error().display();
      } else {
        if (auto read = read_regular_file(path); !read) error = read.error().display();
      }
      EXPECT_EQ(error, "IO error: not a regular file: " + path.string()) << through_copy;
    }
  }
  EXPECT_FALSE(fifo.was_opened());
  EXPECT_FALSE(fs::exists(dir.path() / "copy"));
  ::close(listener);
}

TEST(ReadRegularFile, MissingFilesAreIoErrors) {
  TempDir dir;
  auto missing = read_regular_file(dir.path() / "gone.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "IO error: No such file or directory (os error 2)");
}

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

}  // namespace
}  // namespace pixorra::storage
