#include "platform/start_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace pixorra::platform {
namespace {

// Each step of the start that can fail reads as what happened and what to do,
// naming the folder when it is known and keeping the failure's own text, and
// keeps its report's text as bug reports and scripts know it. Steps that share
// a report text have words of their own.
TEST(StartFailureWords, EachStepSaysWhatHappenedAndWhatToDo) {
  const std::filesystem::path folder = "/home/u/.local/share/Pixorra";
  struct Case {
    StartStep step;
    std::string report;
    AppError error;
    std::string title;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {StartStep::reach_running,
       "failed to reach the running Pixorra",
       AppError::other("Timeout was reached"),
       "Pixorra is already running but does not answer",
       {"(Timeout was reached)", "Close it"}},
      {StartStep::find_data_folder,
       "failed to get app data dir",
       AppError::other("Could not resolve app data directory"),
       "Pixorra could not find its data folder",
       {"(Could not resolve app data directory)", "Check that your home folder exists"}},
      {StartStep::lock_data_folder,
       "failed to lock the data folder",
       AppError::other("/home/u/.local/share/Pixorra is in use by another running Pixorra"),
       "Pixorra is already running",
       {"Another Pixorra is using your vault in /home/u/.local/share/Pixorra", "Close that Pixorra, then start"}},
      {StartStep::lock_data_folder,
       "failed to lock the data folder",
       AppError::io("Permission denied (os error 13)"),
       "Pixorra could not open its data folder",
       {"/home/u/.local/share/Pixorra could not be opened (IO error: Permission denied (os error 13))"}},
      {StartStep::move_credentials,
       "failed to init storage",
       AppError::io("The keyring could not take the credentials in /home/u/.local/share/Kestrava/secrets.json: No "
                    "keyring is running: nothing on the session bus provides the Secret Service (The name "
                    "org.freedesktop.secrets was not provided by any .service files)"),
       "Pixorra could not reach your keyring",
       {"could not take them (IO error: The keyring could not take the credentials in", "No keyring is running",
        "sudo apt install gnome-keyring", "log out and in", "unlocked when you log in"}},
      {StartStep::copy_earlier_vault,
       "failed to init storage",
       AppError::io("No space left on device (os error 28)"),
       "Pixorra could not prepare its data folder",
       {"Preparing /home/u/.local/share/Pixorra failed (IO error: No space left on device", "free space"}},
      {StartStep::open_vault,
       "failed to init database",
       AppError::database("unable to open database file"),
       "Your vault could not be opened",
       {"(Database error: unable to open database file)", "a file you may read and write"}},
      {StartStep::open_vault,
       "failed to init database",
       AppError::database("disk I/O error"),
       "Your vault could not be opened",
       {"(Database error: disk I/O error)", "no other program holds vault.db"}},
      {StartStep::write_vault,
       "failed to init database",
       AppError::database("attempt to write a readonly database"),
       "Pixorra cannot write to your vault",
       {"Pixorra can read the vault in /home/u/.local/share/Pixorra but cannot change it (Database error: attempt "
        "to write a readonly database)",
        "could be saved, though xAI would charge for it",
        "sudo chown -R \"$USER\": '/home/u/.local/share/Pixorra'\n    chmod -R u+w '/home/u/.local/share/Pixorra'",
        "mounted read-only"}},
      {StartStep::read_service_origins,
       "failed to read the service origins",
       AppError::other("PIXORRA_XAI_ORIGIN is not a loopback address"),
       "Pixorra could not start",
       {"(PIXORRA_XAI_ORIGIN is not a loopback address)", "Remove PIXORRA_XAI_ORIGIN"}},
      {StartStep::start_context_thread,
       "unable to create thread with 8MiB stack",
       AppError::io("Resource temporarily unavailable (os error 11)"),
       "Pixorra could not start",
       {"unable to create thread with 8MiB stack (IO error: Resource temporarily unavailable", "free memory"}},
      {StartStep::build_context,
       "the application context failed",
       AppError::other("no page assets"),
       "Pixorra could not start",
       {"the application context failed (no page assets)", "reinstall"}},
      {StartStep::run_application,
       "error while running the application",
       AppError::other("cannot open the display"),
       "Pixorra could not open its window",
       {"(cannot open the display)", "reinstall"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(report_text(c.step), c.report);
    auto words = start_failure_words(c.step, c.error, folder);
    EXPECT_EQ(words.title, c.title);
    for (const auto& part : c.said) EXPECT_NE(words.text.find(part), std::string::npos) << words.text;
    std::string lower = words.text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_NE(lower.find("start pixorra again"), std::string::npos) << words.text;
  }
}

// Before the data folder is known the words say where it would be, and a
// folder name the shell would split is quoted whole in the commands to paste.
TEST(StartFailureWords, TheFolderIsNamedAsTheUserCanUseIt) {
  auto unknown = start_failure_words(StartStep::write_vault, AppError::database("x"), std::nullopt);
  EXPECT_NE(unknown.text.find("the vault in Pixorra's data folder"), std::string::npos) << unknown.text;
  EXPECT_EQ(unknown.text.find("chown"), std::string::npos) << unknown.text;

  auto odd = start_failure_words(StartStep::write_vault, AppError::database("x"), "/home/o'neil/my data/Pixorra");
  EXPECT_NE(odd.text.find("chmod -R u+w '/home/o'\\''neil/my data/Pixorra'\n"), std::string::npos) << odd.text;
}

}  // namespace
}  // namespace pixorra::platform
