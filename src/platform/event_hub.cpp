#include "platform/event_hub.h"

#include "platform/main_thread.h"

namespace pixorra::platform {

commands::EventSink EventHub::sink() {
  return [this](std::string_view event, const json::Json& payload) {
    emit(std::string(event), json::dump_compact(payload));
  };
}

void EventHub::set_deliverer(Deliver deliver) {
  std::lock_guard lock(mutex_);
  deliver_ = std::move(deliver);
}

void EventHub::emit(std::string event, std::string payload_json) {
  {
    std::lock_guard lock(mutex_);
    if (!deliver_) return;
  }
  post_to_main([this, event = std::move(event), payload = std::move(payload_json)] {
    if (!registry_.has_listeners(event)) return;
    Deliver deliver;
    {
      std::lock_guard lock(mutex_);
      deliver = deliver_;
    }
    if (deliver) deliver(event, payload);
  });
}

}  // namespace pixorra::platform
