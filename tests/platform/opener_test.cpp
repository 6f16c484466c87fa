#include "platform/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "storage/file_io.h"
#include "support/temp_data_home.h"

namespace pixorra::platform {
namespace {

namespace fs = std::filesystem;

// An "xdg-open" first on PATH that logs its argument, runs until the test
// releases it (at most 30 s; at once when not held), notes that it ended and
// exits with `status`.
class FakeXdgOpen {
 public:
  FakeXdgOpen(bool held, int status) : path_("PATH", bin_.path().string() + ":/usr/bin:/bin") {
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log().string() + "'\ni=0\nwhile [ ! -e '" +
                               release_file().string() + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n" +
                               "echo ended >> '" + ended_file().string() + "'\nexit " + std::to_string(status) + "\n";
    EXPECT_TRUE(storage::write_file(bin_.path() / "xdg-open", script));
    fs::permissions(bin_.path() / "xdg-open", fs::perms::owner_all);
    if (!held) release();
  }
  fs::path log() const { return bin_.path() / "calls.txt"; }
  void release() { EXPECT_TRUE(storage::write_file(release_file(), "")); }
  bool ended() const { return fs::exists(ended_file()); }

 private:
  fs::path release_file() const { return bin_.path() / "release"; }
  fs::path ended_file() const { return bin_.path() / "ended"; }

  testing::TempDir bin_;
  testing::ScopedEnv path_;
};

// The process keeps its files private; the browser or file manager the opener
// starts creates the user's files with the user's own mask. The user's mask
// here is one no runner has by chance, so a child given the process's mask,
// a usual one (022, 002) or none at all fails.
TEST(Opener, TheOpenedProgramGetsTheUsersFileMask) {
  constexpr mode_t kUsersMask = 0023;
  const mode_t runners = ::umask(kUsersMask);
  storage::use_private_file_modes();
  ASSERT_EQ(storage::user_file_mask(), kUsersMask) << "the user's mask was taken before this test set it";
  testing::TempDir bin;
  testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  fs::path log = bin.path() / "umask.txt";
  ASSERT_TRUE(storage::write_file(bin.path() / "xdg-open", "#!/bin/sh\numask > '" + log.string() + "'\n"));
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);

  auto launch = system_opener()->open("https://example.test/");
  ASSERT_TRUE(launch) << launch.error().display();
  EXPECT_EQ(launch->wait(), std::nullopt);
  EXPECT_EQ(storage::read_file(log).value_or("<no log>"), "0023\n");
  EXPECT_EQ(::umask(runners), 077) << "the process's own mask changed";
}

TEST(Opener, SystemOpenerStartsXdgOpenAndReportsHowItEnded) {
  {
    FakeXdgOpen fake(true, 4);
    auto launch = system_opener()->open("/data folder/with 'quotes'");
    ASSERT_TRUE(launch) << launch.error().display();
    EXPECT_EQ(launch->failure(), std::nullopt);  // still running
    fake.release();
    EXPECT_EQ(launch->wait(), "xdg-open exited with status 4");
    EXPECT_EQ(launch->failure(), "xdg-open exited with status 4");
    EXPECT_EQ(storage::read_file(fake.log()).value(), "/data folder/with 'quotes'\n");
  }
  {
    FakeXdgOpen fake(false, 0);
    auto launch = system_opener()->open("https://example.test/");
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->wait(), std::nullopt);
  }
  {
    // A launch dropped while the opener runs does not wait for it.
    FakeXdgOpen fake(true, 0);
    { auto launch = system_opener()->open("https://example.test/"); }
    EXPECT_FALSE(fake.ended());
    fake.release();
  }
  testing::TempDir empty;
  testing::ScopedEnv path("PATH", empty.path().string());
  auto missing = system_opener()->open("https://example.test/");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "IO error: No such file or directory (os error 2)");
}

TEST(Opener, RecordingOpenerRecordsInOrderAndStartsNothing) {
  FakeXdgOpen fake(false, 3);
  RecordingOpener recorder;
  for (const char* target : {"https://x.test/i/oauth2/authorize?state=a", "/home/me/.local/share/Pixorra"}) {
    auto launch = recorder.open(target);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->failure(), std::nullopt);
    EXPECT_EQ(launch->wait(), std::nullopt);
  }
  EXPECT_EQ(recorder.opened(),
            (std::vector<std::string>{"https://x.test/i/oauth2/authorize?state=a", "/home/me/.local/share/Pixorra"}));
  EXPECT_FALSE(fs::exists(fake.log()));
}

}  // namespace
}  // namespace pixorra::platform
