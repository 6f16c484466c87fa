#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "util/opener.h"

namespace pixorra::platform {

// A message shown over the window as soon as it is open (a damaged vault set
// aside at start), with "Open data folder" (which opens `folder` and keeps the
// message up) beside "Close". `seen` runs once the user has closed it.
struct StartupMessage {
  std::string title;
  std::string text;
  std::filesystem::path folder;
  std::function<void()> seen;
};

// The start-up messages over the window: modal warnings, one at a time in the
// order given. Main thread.
class StartupMessages {
 public:
  explicit StartupMessages(std::shared_ptr<const util::Opener> opener) : opener_(std::move(opener)) {}
  StartupMessages(const StartupMessages&) = delete;
  StartupMessages& operator=(const StartupMessages&) = delete;

  // Queues `messages` and shows the first over `window` unless one is up.
  void show(GtkWindow* window, std::vector<StartupMessage> messages);

  // The message shown now as the user sees it ({title, text, buttons}); null when none.
  json::Json shown() const;

  // Clicks the shown message's button that reads `label`, as the user would;
  // false when no button reads it.
  bool press(const std::string& label);

 private:
  void show_next();
  void on_response(int response);

  std::shared_ptr<const util::Opener> opener_;
  GtkWindow* window_ = nullptr;
  std::deque<StartupMessage> queue_;
  GtkWidget* dialog_ = nullptr;  // the one of queue_.front() while shown
};

}  // namespace pixorra::platform
