#include "platform/opener.h"

#include <gtest/gtest.h>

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
