/*
 * Checks that writing through PartialFile leaves an existing target untouched until commit(). Both
 * tests work in a temporary directory of their own. The first reads the target back and counts
 * directory entries to see the partial file appear beside it, vanish when dropped, and take the
 * target's place on commit; the second asks for a file in a directory that does not exist.
 */
#include "storage/partial_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_data_home.h"

namespace pixorra::storage {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Counts direct children only.
std::size_t entries(const fs::path& dir) {
  return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

TEST(PartialFile, TheTargetChangesOnlyOnCommit) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "clip.mp4";
  std::ofstream(target, std::ios::binary) << "earlier";

  {
    auto dropped = PartialFile::create(target);
    ASSERT_TRUE(dropped) << dropped.error().display();
    EXPECT_TRUE(dropped->append("half a "));
    EXPECT_EQ(entries(dir.path()), 2u) << "written beside the target";
  }
  EXPECT_EQ(read_all(target), "earlier");
  EXPECT_EQ(entries(dir.path()), 1u) << "a file never committed is removed";

  auto file = PartialFile::create(target);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->append("whole "));
  EXPECT_TRUE(file->append(std::string(100'000, 'x')));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(read_all(target), "whole " + std::string(100'000, 'x'));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(PartialFile, AMissingDirectoryIsAnIoError) {
  testing::TempDir dir;
  auto file = PartialFile::create(dir.path() / "gone" / "clip.mp4");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace pixorra::storage
