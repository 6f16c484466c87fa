#include "platform/start_failure.h"

#include "util/text.h"

// Every step has its own words: a step without them is an error, not a warning.
#pragma GCC diagnostic error "-Wswitch"

namespace pixorra::platform {
namespace {

constexpr std::string_view kStartAgain = "then start Pixorra again.";

std::string folder_text(const std::optional<std::filesystem::path>& data_dir) {
  return data_dir ? util::path_to_text(*data_dir) : std::string("Pixorra's data folder");
}

// The path as one word of a shell command the user may paste.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

StartFailure lock_words(const AppError& error, const std::string& folder) {
  if (error.kind() == ErrorKind::Other) {
    return {"Pixorra is already running",
            "Another Pixorra is using your vault in " + folder +
                ", perhaps one started in another session or from a terminal.\n\nClose that Pixorra, " +
                std::string(kStartAgain)};
  }
  return {"Pixorra could not open its data folder",
          "The folder " + folder + " could not be opened (" + error.display() +
              ").\n\nCheck that it is a folder you may read and write, " + std::string(kStartAgain)};
}

// A vault that opens but cannot be changed: every save would fail after the
// service had been paid, so the start stops and says how to give it back.
StartFailure write_words(const std::string& detail, const std::optional<std::filesystem::path>& data_dir) {
  const std::string folder = folder_text(data_dir);
  std::string commands;
  if (data_dir) {
    commands = ", for example in a terminal:\n\n    sudo chown -R \"$USER\": " + shell_quoted(folder) +
               "\n    chmod -R u+w " + shell_quoted(folder) + "\n\n";
  } else {
    commands = ". ";
  }
  return {"Pixorra cannot write to your vault",
          "Pixorra can read the vault in " + folder + " but cannot change it (" + detail +
              "). Nothing you generated could be saved, though xAI would charge for it, so Pixorra stops "
              "here.\n\nMake the folder and everything in it yours and writable" +
              commands + "If the folder is on a disk that is mounted read-only, mount it for writing; " +
              std::string(kStartAgain)};
}

// What a start that failed for want of memory or threads, or in the window's
// own set-up, can do.
StartFailure generic_words(StartStep step, const std::string& detail) {
  return {"Pixorra could not start",
          "Starting failed: " + std::string(report_text(step)) + " (" + detail +
              ").\n\nClose some programs to free memory and start Pixorra again; if this keeps happening, reinstall "
              "Pixorra."};
}

}  // namespace

std::string_view report_text(StartStep step) {
  switch (step) {
    case StartStep::reach_running: return "failed to reach the running Pixorra";
    case StartStep::find_data_folder: return "failed to get app data dir";
    case StartStep::lock_data_folder: return "failed to lock the data folder";
    case StartStep::move_credentials:
    case StartStep::copy_earlier_vault: return "failed to init storage";
    case StartStep::open_vault:
    case StartStep::write_vault: return "failed to init database";
    case StartStep::read_service_origins: return "failed to read the service origins";
    case StartStep::start_context_thread: return "unable to create thread with 8MiB stack";
    case StartStep::build_context: return "the application context failed";
    case StartStep::run_application: return "error while running the application";
  }
  return "the start failed";
}

StartFailure start_failure_words(StartStep step, const AppError& error,
                                 const std::optional<std::filesystem::path>& data_dir) {
  const std::string detail = error.display();
  const std::string folder = folder_text(data_dir);
  switch (step) {
    case StartStep::reach_running:
      return {"Pixorra is already running but does not answer",
              "Another Pixorra is running but did not come to the front (" + detail +
                  ").\n\nClose it, or end it in the system monitor, " + std::string(kStartAgain)};
    case StartStep::find_data_folder:
      return {"Pixorra could not find its data folder",
              "Pixorra keeps your vault in the folder Pixorra in ~/.local/share (or in $XDG_DATA_HOME), and it could "
              "not be found or made (" +
                  detail + ").\n\nCheck that your home folder exists and that you may write in it, " +
                  std::string(kStartAgain)};
    case StartStep::lock_data_folder: return lock_words(error, folder);
    case StartStep::move_credentials:
      return {"Pixorra could not reach your keyring",
              "Pixorra moves the credentials an earlier version kept in a file into your keyring, and the keyring "
              "could not take them (" +
                  detail +
                  ").\n\nPixorra needs a keyring that runs and is unlocked (gnome-keyring, or another Secret Service). "
                  "Without one, install it (sudo apt install gnome-keyring) and log out and in; a locked one is "
                  "unlocked when you log in to your desktop session. Then start Pixorra again."};
    case StartStep::copy_earlier_vault:
      return {"Pixorra could not prepare its data folder",
              "Preparing " + folder + " failed (" + detail +
                  ").\n\nCheck that the disk has free space and that you may write in the folder, " +
                  std::string(kStartAgain)};
    case StartStep::open_vault:
      return {"Your vault could not be opened",
              "The vault database in " + folder + " could not be opened (" + detail +
                  ").\n\nCheck that vault.db is a file you may read and write, that the disk has free space and that "
                  "no other program holds vault.db, " +
                  std::string(kStartAgain)};
    case StartStep::write_vault: return write_words(detail, data_dir);
    case StartStep::read_service_origins:
      return {"Pixorra could not start",
              "A service address set for testing is not accepted (" + detail +
                  ").\n\nRemove PIXORRA_XAI_ORIGIN, PIXORRA_X_API_ORIGIN and PIXORRA_X_AUTHORIZE_URL from the "
                  "environment, " +
                  std::string(kStartAgain)};
    case StartStep::run_application:
      return {"Pixorra could not open its window", "The window could not be opened (" + detail +
                                                       ").\n\nStart Pixorra again; if this keeps happening, "
                                                       "reinstall Pixorra."};
    case StartStep::start_context_thread:
    case StartStep::build_context: return generic_words(step, detail);
  }
  return generic_words(step, detail);
}

}  // namespace pixorra::platform
