#pragma once

#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::platform {

// Refuses an address outside the opener's scope (http, https, mailto, tel).
Result<void> check_open_url(std::string_view url);

// Hands `url` to the system's default handler: `xdg-open URL` started with an
// argument vector (no shell), not waited for.
Result<void> open_with_system(const std::string& url);

}  // namespace pixorra::platform
