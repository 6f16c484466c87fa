#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pixorra::platform {

// Decodes %XX escapes. Answers none for a malformed escape or an encoded NUL,
// which no file path may hold.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace pixorra::platform
