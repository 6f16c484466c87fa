#pragma once

#include <functional>

namespace pixorra::platform {

// Runs `work` on the GTK main loop, after everything posted before it (replies
// and events keep their order).
void post_to_main(std::function<void()> work);

}  // namespace pixorra::platform
