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

TEST_F(DataDir, FallsBackToHomeWhenXdgIsUnsetOrRelative) {
  for (const char* value : {static_cast<const char*>(nullptr), "relative/dir", ""}) {
    if (value) setenv("XDG_DATA_HOME", value, 1); else unsetenv("XDG_DATA_HOME");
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
