#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "error/app_error.h"
#include "platform/app_context.h"
#include "platform/event_hub.h"
#include "platform/opener.h"

namespace pixorra::platform {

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

  // Registers a plug-in by name, in order: "opener", "dialog", "fs", "store".
  // The operations of "opener" and "dialog" are carried here; the others are
  // granted by the access table but carry none.
  Application& plugin(std::string name);

  // Opens the display and the window and runs the event loop until the window
  // closes. Fails before any window when there is no display.
  Result<void> run(AppContext context, const commands::Dispatcher& dispatcher, std::shared_ptr<EventHub> events);

 private:
  bool automation_;
  std::shared_ptr<RecordingOpener> recorder_;  // automation mode only
  std::shared_ptr<const util::Opener> opener_;
  std::vector<std::string> plugins_;
};

}  // namespace pixorra::platform
