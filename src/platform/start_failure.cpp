#include "platform/start_failure.h"

#include "util/text.h"

namespace pixorra::platform {
namespace {

constexpr std::string_view kStartAgain = "then start Pixorra again.";

std::string folder_text(const std::optional<std::filesystem::path>& data_dir) {
  return data_dir ? util::path_to_text(*data_dir) : std::string("Pixorra's data folder");
}

}  // namespace

StartFailure start_failure_words(std::string_view step, const AppError& error,
                                 const std::optional<std::filesystem::path>& data_dir) {
  const std::string detail = error.display();
  const std::string folder = folder_text(data_dir);
  if (step == "failed to lock the data folder") {
    if (error.kind() == ErrorKind::Other) {
      return {"Pixorra is already running",
              "Another Pixorra is using your vault in " + folder +
                  ", perhaps one started in another session or from a terminal.\n\nClose that Pixorra, " +
                  std::string(kStartAgain)};
    }
    return {"Pixorra could not open its data folder", "The folder " + folder + " could not be opened (" + detail +
                                                          ").\n\nCheck that it is a folder you may read and write, " +
                                                          std::string(kStartAgain)};
  }
  if (step == "failed to reach the running Pixorra") {
    return {"Pixorra is already running but does not answer",
            "Another Pixorra is running but did not come to the front (" + detail +
                ").\n\nClose it, or end it in the system monitor, " + std::string(kStartAgain)};
  }
  if (step == "failed to get app data dir") {
    return {"Pixorra could not find its data folder",
            "Pixorra keeps your vault in the folder Pixorra in ~/.local/share (or in $XDG_DATA_HOME), and it could "
            "not be found or made (" +
                detail + ").\n\nCheck that your home folder exists and that you may write in it, " +
                std::string(kStartAgain)};
  }
  if (step == "failed to init storage" && detail.find("keyring") != std::string::npos) {
    return {"Pixorra could not reach your keyring",
            "Pixorra moves the credentials an earlier version kept in a file into your keyring, and the keyring "
            "could not be reached (" +
                detail + ").\n\nLog in to your desktop session, so that its keyring runs and is unlocked, " +
                std::string(kStartAgain)};
  }
  if (step == "failed to init storage") {
    return {"Pixorra could not prepare its data folder",
            "Preparing " + folder + " failed (" + detail +
                ").\n\nCheck that the disk has free space and that you may write in the folder; when the text names "
                "the keyring, unlock it (log in to your desktop session). Then start Pixorra again."};
  }
  if (step == "failed to init database") {
    return {"Your vault could not be opened",
            "The vault database in " + folder + " could not be opened (" + detail +
                ").\n\nCheck that vault.db is a file you may read and write, that the disk has free space and that "
                "no other program holds vault.db, " +
                std::string(kStartAgain)};
  }
  if (step == "failed to read the service origins") {
    return {"Pixorra could not start",
            "A service address set for testing is not accepted (" + detail +
                ").\n\nRemove PIXORRA_XAI_ORIGIN, PIXORRA_X_API_ORIGIN and PIXORRA_X_AUTHORIZE_URL from the "
                "environment, " +
                std::string(kStartAgain)};
  }
  if (step == "error while running the application") {
    return {"Pixorra could not open its window", "The window could not be opened (" + detail +
                                                     ").\n\nStart Pixorra again; if this keeps happening, "
                                                     "reinstall Pixorra."};
  }
  return {"Pixorra could not start",
          "Starting failed: " + std::string(step) + " (" + detail +
              ").\n\nClose some programs to free memory and start Pixorra again; if this keeps happening, reinstall "
              "Pixorra."};
}

}  // namespace pixorra::platform
