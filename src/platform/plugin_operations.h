#pragma once

#include <functional>
#include <string>

#include "error/app_error.h"
#include "platform/automation_seams.h"
#include "platform/dialog_options.h"
#include "platform/ipc.h"
#include "platform/opener.h"

namespace pixorra::platform {

// The plug-in operations the window carries for the page, each added to a
// router; arguments are read as the commands read theirs.

// "plugin:event|listen" and "plugin:event|unlisten" over `registry`.
void add_event_operations(IpcRouter& router, EventRegistry& registry);

// "plugin:opener|open_url": `open_url` checks the address and opens it.
void add_opener_operations(IpcRouter& router, std::function<Result<void>(const std::string& url)> open_url);

// Answers a dialog the page asked for: `options` read, `given` as the page sent
// them (an empty object when none).
using ShowDialog =
    std::function<void(bool save, const DialogOptions& options, const json::Json& given, Respond respond)>;

// "plugin:dialog|open" and "plugin:dialog|save".
void add_dialog_operations(IpcRouter& router, ShowDialog show);

// What the automation seams reach in the window; all of it outlives the router.
struct AutomationHooks {
  AutomationSeams& seams;
  const RecordingOpener& recorder;
  // Closes the window as its close button does; called after the answer.
  std::function<void()> close_window;
  // The startup message shown now ({title, text, buttons}), null when none.
  std::function<json::Json()> shown_message;
  // Clicks the shown message's button that reads the label; false when none does.
  std::function<bool(const std::string& label)> press_message_button;
};

// The test seams ("plugin:automation|…"), outside the access table; added in
// automation mode only.
void add_automation_operations(IpcRouter& router, AutomationHooks hooks);

}  // namespace pixorra::platform
