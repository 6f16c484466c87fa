#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::platform {

// A start that cannot go on, in the words the user reads: what happened and
// what to do, with the failure's own text in it.
struct StartFailure {
  std::string title;
  std::string text;
};

// The words for the start-up step that failed (its fatal report's text, such
// as "failed to lock the data folder") and its error. `data_dir` is the data
// folder once it is known.
StartFailure start_failure_words(std::string_view step, const AppError& error,
                                 const std::optional<std::filesystem::path>& data_dir);

}  // namespace pixorra::platform
