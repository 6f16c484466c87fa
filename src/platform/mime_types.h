#pragma once

#include <string_view>

namespace pixorra::platform {

// The content type the window layer answers for a file, by its extension
// (case-insensitive); "application/octet-stream" for any other.
std::string_view content_type_for_path(std::string_view path);

}  // namespace pixorra::platform
