#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "error/app_error.h"
#include "platform/app_context.h"
#include "platform/event_hub.h"
#include "platform/opener.h"
#include "platform/startup_messages.h"

namespace pixorra::platform {

struct Session;

// The window layer's application: the window "main" with its web view, the
// page's schemes, the bridge, the plug-ins and the media server.
class Application {
 public:
  // `automation`: started with "--automation" for a WebDriver session.
  explicit Application(bool automation);

  // The one opener of the program: the system's, or in automation mode one
  // that records each address or folder for the tests
  // ("plugin:automation|opened_urls").
  std::shared_ptr<const util::Opener> opener() const { return opener_; }

  // Queues a message for the window's start; several are shown one after the other.
  Application& tell_at_start(StartupMessage message);

  // Registers a plug-in by name, in order: "opener", "dialog", "fs", "store".
  // The operations of "opener" and "dialog" are carried here; the others are
  // granted by the access table but carry none.
  Application& plugin(std::string name);

  // Opens the display and the window and runs the event loop until the window
  // closes. Fails before any window when there is no display.
  Result<void> run(AppContext context, const commands::Dispatcher& dispatcher, std::shared_ptr<EventHub> events);

  // Brings the window to the front, for a later start of the program; with the
  // desktop's start-up notification of that start (may be empty) it may take
  // the focus. Main thread; nothing happens while there is no window.
  void present(const std::string& startup_id);

 private:
  bool automation_;
  std::shared_ptr<RecordingOpener> recorder_;  // automation mode only
  std::shared_ptr<const util::Opener> opener_;
  std::vector<std::string> plugins_;
  std::vector<StartupMessage> messages_;
  Session* session_ = nullptr;  // while run() runs
};

}  // namespace pixorra::platform
