#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/dispatch.h"
#include "platform/ipc.h"

namespace pixorra::platform {

// Carries events from any thread to the page's listeners on the main thread.
// Until the window is up (no deliverer yet) events are dropped, as they would
// be for a page without listeners.
class EventHub {
 public:
  using Deliver = std::function<void(const std::string& event, const std::string& payload_json)>;

  // The sink the dispatcher hands to commands.
  commands::EventSink sink();

  // Set on the main thread once the page can receive events.
  void set_deliverer(Deliver deliver);

  EventRegistry& registry() { return registry_; }

 private:
  void emit(std::string event, std::string payload_json);

  std::mutex mutex_;
  Deliver deliver_;
  EventRegistry registry_;
};

}  // namespace pixorra::platform
