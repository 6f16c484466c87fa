#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace pixorra::platform {

// What stands in for the native dialogs while a WebDriver session drives the
// window (automation mode only): dialogs answer from a queue the test fills.
// (The opener's stand-in is RecordingOpener.)
class AutomationSeams {
 public:
  void queue_dialog_answer(json::Json answer);
  // The next queued answer; null (a cancelled dialog) when the queue is empty.
  json::Json next_dialog_answer(std::string kind, json::Json options);

  // Every dialog asked for: [{"kind": "open"|"save", "options": {...}}, ...].
  json::Json dialog_requests() const;

  // How often a later start brought the window to the front.
  void note_window_presented();
  int window_presented() const;

 private:
  mutable std::mutex mutex_;
  std::deque<json::Json> answers_;
  json::Json requests_ = json::Json::array();
  int presented_ = 0;
};

}  // namespace pixorra::platform
