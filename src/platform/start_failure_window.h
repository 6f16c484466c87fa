#pragma once

#include "platform/start_failure.h"

namespace pixorra::platform {

// Shows `failure` in a small window of its own, over no other, and returns once
// it is closed: its "Close" button, the window's own close button, or SIGTERM
// or SIGINT. Without a display it returns at once. In automation mode (started
// with "--automation") the window is a test's to read and close: once it is on
// screen one line goes to standard error, "start failure window: " followed by
// the JSON of its title, text and buttons, and each line of standard input
// presses the button it names; the end of the input presses "Close".
void show_start_failure(const StartFailure& failure, bool automation);

}  // namespace pixorra::platform
