#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::platform {

// The steps of the start that can end it, in their order. Each has its words
// below: a step added here without them does not build.
enum class StartStep {
  reach_running,         // bringing the window of a Pixorra already running to the front
  find_data_folder,      // the data folder's path, made when missing
  lock_data_folder,      // the data folder taken for this process alone
  move_credentials,      // an earlier version's credentials file moved into the keyring
  copy_earlier_vault,    // an earlier version's vault copied into the data folder
  open_vault,            // vault.db checked and opened
  write_vault,           // vault.db and the media folder tried for writing
  read_service_origins,  // the service addresses, overridable for tests
  start_context_thread,  // the thread that builds the application context
  build_context,         // the application context itself
  run_application,       // the window and its event loop
};

// The step's text in the fatal report on standard error, as bug reports and
// scripts know it ("failed to init storage"). Steps that are halves of one
// earlier step share its text.
std::string_view report_text(StartStep step);

// A start that cannot go on, in the words the user reads: what happened and
// what to do, with the failure's own text in it.
struct StartFailure {
  std::string title;
  std::string text;
};

// The words for the start step that failed and its error. `data_dir` is the
// data folder once it is known.
StartFailure start_failure_words(StartStep step, const AppError& error,
                                 const std::optional<std::filesystem::path>& data_dir);

}  // namespace pixorra::platform
