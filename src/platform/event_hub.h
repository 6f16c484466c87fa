#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "commands/dispatch.h"
#include "platform/ipc.h"
#include "platform/page_channel.h"

namespace pixorra::platform {

// Carries events from any thread to the page's listeners. Until the window is
// up (the channel has no runner yet) events are dropped, as they would be for
// a page without listeners.
class EventHub {
 public:
  // The sink the dispatcher hands to commands.
  commands::EventSink sink();

  EventRegistry& registry() { return registry_; }
  // The channel events (and the window's answers) reach the page through.
  const std::shared_ptr<PageChannel>& channel() const { return channel_; }

 private:
  void emit(std::string_view event, const std::string& payload_json);

  EventRegistry registry_;
  std::shared_ptr<PageChannel> channel_ = std::make_shared<PageChannel>();
};

}  // namespace pixorra::platform
