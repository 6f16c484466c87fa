#include "platform/automation_seams.h"

namespace pixorra::platform {

void AutomationSeams::queue_dialog_answer(json::Json answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

json::Json AutomationSeams::next_dialog_answer(std::string kind, json::Json options) {
  std::lock_guard lock(mutex_);
  requests_.push_back(json::Json{{"kind", std::move(kind)}, {"options", std::move(options)}});
  if (answers_.empty()) return nullptr;
  json::Json answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

json::Json AutomationSeams::dialog_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void AutomationSeams::note_window_presented() {
  std::lock_guard lock(mutex_);
  ++presented_;
}

int AutomationSeams::window_presented() const {
  std::lock_guard lock(mutex_);
  return presented_;
}

}  // namespace pixorra::platform
