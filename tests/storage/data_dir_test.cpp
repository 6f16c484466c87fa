#include "storage/data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_data_home.h"

namespace pixorra::storage {
namespace {

namespace fs = std::filesystem;

// Each case gets a data home of its own, also when the cases share one process.
class DataDir : public ::testing::Test {
 protected:
  testing::TempDataHome temp;
  fs::path data_home = temp.root();
  fs::path home = std::getenv("HOME");
};

TEST_F(DataDir, AccessorsCreateTheirOwnDirectoriesOnly) {
  auto dir = app_data_dir().value();
  EXPECT_EQ(dir, data_home / "Pixorra");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(fs::exists(dir / "media"));
  EXPECT_FALSE(fs::exists(dir / "thumbnails"));
  EXPECT_EQ(vault_media_dir().value(), dir / "media");
  EXPECT_EQ(thumbnails_dir().value(), dir / "thumbnails");
  EXPECT_TRUE(fs::is_directory(dir / "media"));
  EXPECT_TRUE(fs::is_directory(dir / "thumbnails"));
}

unsigned mode_of(const fs::path& path) {
  return static_cast<unsigned>(fs::symlink_status(path).permissions());
}

// A data folder kept elsewhere behind a link: its target is tightened once,
// and a private target is not walked again at the next start.
TEST_F(DataDir, ALinkedDataFolderHasItsTargetMadePrivateOnce) {
  fs::path target = data_home / "elsewhere";
  fs::create_directories(target / "media");
  std::ofstream(target / "media" / "a.png") << "a";
  std::ofstream(target / "vault.db") << "db";
  for (const auto& dir : {target, target / "media"}) fs::permissions(dir, fs::perms(0755));
  for (const auto& file : {target / "media" / "a.png", target / "vault.db"}) fs::permissions(file, fs::perms(0644));
  fs::path link = data_home / "Pixorra";
  fs::create_directory_symlink(target, link);

  make_private(link);
  EXPECT_TRUE(fs::is_symlink(link));
  for (const auto& dir : {target, target / "media"}) EXPECT_EQ(mode_of(dir), 0700u) << dir;
  for (const auto& file : {target / "media" / "a.png", target / "vault.db"}) EXPECT_EQ(mode_of(file), 0600u) << file;

  // Something the user later opened up inside stays as it is: no walk.
  fs::permissions(target / "media" / "a.png", fs::perms(0644));
  make_private(link);
  EXPECT_EQ(mode_of(target / "media" / "a.png"), 0644u);
}

// A second program on the same data folder is refused while the first holds
// it, and the folder is free again once the first lets go.
TEST_F(DataDir, TheDataFolderIsHeldByOneProcessAtATime) {
  auto dir = app_data_dir().value();
  {
    auto first = lock_data_dir(dir);
    ASSERT_TRUE(first) << first.error().display();
    auto second = lock_data_dir(dir);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), dir.string() + " is in use by another running Pixorra");
  }
  EXPECT_TRUE(lock_data_dir(dir));
  EXPECT_EQ(lock_data_dir(data_home / "missing").error().kind(), ErrorKind::Io);
}

TEST_F(DataDir, FallsBackToHomeWhenXdgIsUnsetOrRelative) {
  for (const char* value : {static_cast<const char*>(nullptr), "relative/dir", ""}) {
    if (value)
      setenv("XDG_DATA_HOME", value, 1);
    else
      unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(app_data_dir().value(), home / ".local" / "share" / "Pixorra");
  }
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
}

TEST_F(DataDir, NoHomeAndNoXdgIsTheResolveError) {
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(app_data_dir().error().display(), "Could not resolve app data directory");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
}

TEST_F(DataDir, AFileWhereTheDirectoryShouldBeIsAnIoError) {
  fs::create_directories(data_home);
  std::ofstream(data_home / "Pixorra") << "not a directory";
  auto result = app_data_dir();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace pixorra::storage
