#include "backup/reveal_folders.h"

#include <gtest/gtest.h>

#include "platform/opener.h"
#include "storage/file_io.h"
#include "support/temp_data_home.h"

namespace pixorra::backup {
namespace {

namespace fs = std::filesystem;

TEST(RevealFolders, OpensTheDataDirectoryWithOneArgument) {
  testing::TempDataHome home;
  testing::TempDir bin;
  auto log = bin.path() / "calls.txt";
  auto script = bin.path() / "xdg-open";
  ASSERT_TRUE(storage::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                                              "'; done\nexit ${FAKE_STATUS:-0}\n"));
  fs::permissions(script, fs::perms::owner_all);
  testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");

  auto result = reveal_vault_folders(*platform::system_opener());
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(storage::read_file(log).value_or(""), home.data_dir().string() + "\n");
  EXPECT_TRUE(fs::is_directory(home.data_dir() / "media"));
  EXPECT_TRUE(fs::is_directory(home.data_dir() / "thumbnails"));

  testing::ScopedEnv status("FAKE_STATUS", "3");
  auto failed = reveal_vault_folders(*platform::system_opener());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "xdg-open exited with status 3");
}

TEST(RevealFolders, WithoutAnOpenerFailsWithItsText) {
  testing::TempDataHome home;
  testing::TempDir empty;
  testing::ScopedEnv path("PATH", empty.path().string());
  auto result = reveal_vault_folders(*platform::system_opener());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Could not run xdg-open: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pixorra::backup
