#include "platform/start_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pixorra::platform {
namespace {

// Each way a start can fail reads as what happened and what to do, naming the
// folder when it is known and keeping the failure's own text.
TEST(StartFailureWords, SayWhatHappenedAndWhatToDo) {
  const std::filesystem::path folder = "/home/u/.local/share/Pixorra";
  struct Case {
    std::string step;
    AppError error;
    std::string title;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"failed to lock the data folder",
       AppError::other("/home/u/.local/share/Pixorra is in use by another running Pixorra"),
       "Pixorra is already running",
       {"Another Pixorra is using your vault in /home/u/.local/share/Pixorra", "Close that Pixorra, then start"}},
      {"failed to lock the data folder",
       AppError::io("Permission denied (os error 13)"),
       "Pixorra could not open its data folder",
       {"/home/u/.local/share/Pixorra could not be opened (IO error: Permission denied (os error 13))"}},
      {"failed to get app data dir",
       AppError::other("Could not resolve app data directory"),
       "Pixorra could not find its data folder",
       {"(Could not resolve app data directory)", "Check that your home folder exists"}},
      {"failed to init storage",
       AppError::io("No space left on device (os error 28)"),
       "Pixorra could not prepare its data folder",
       {"No space left on device", "free space"}},
      {"failed to init storage",
       AppError::io("The keyring could not take the credentials in /home/u/.local/share/Kestrava/secrets.json: Could "
                    "not connect: No such file or directory"),
       "Pixorra could not reach your keyring",
       {"Could not connect: No such file or directory", "Log in to your desktop session"}},
      {"failed to init database",
       AppError::database("unable to open database file"),
       "Your vault could not be opened",
       {"(Database error: unable to open database file)", "a file you may read and write"}},
      {"failed to init database",
       AppError::database("disk I/O error"),
       "Your vault could not be opened",
       {"(Database error: disk I/O error)", "no other program holds vault.db"}},
      {"failed to reach the running Pixorra",
       AppError::other("Timeout was reached"),
       "Pixorra is already running but does not answer",
       {"(Timeout was reached)", "Close it"}},
      {"unable to create thread with 8MiB stack",
       AppError::io("Resource temporarily unavailable (os error 11)"),
       "Pixorra could not start",
       {"Resource temporarily unavailable", "free memory"}},
  };
  for (const auto& c : cases) {
    auto words = start_failure_words(c.step, c.error, folder);
    EXPECT_EQ(words.title, c.title) << c.step;
    for (const auto& part : c.said) EXPECT_NE(words.text.find(part), std::string::npos) << words.text;
    EXPECT_NE(words.text.find("start Pixorra again"), std::string::npos) << words.text;
  }
}

}  // namespace
}  // namespace pixorra::platform
