#include "platform/event_hub.h"

#include "platform/bridge_script.h"

namespace pixorra::platform {

commands::EventSink EventHub::sink() {
  return [this](std::string_view event, const json::Json& payload) { emit(event, json::dump_compact(payload)); };
}

void EventHub::emit(std::string_view event, const std::string& payload_json) {
  if (!registry_.has_listeners(event)) return;
  channel_->post(event_delivery_script(event, payload_json));
}

}  // namespace pixorra::platform
