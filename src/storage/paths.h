#pragma once

#include <filesystem>

namespace pixorra::storage {

// Whether `path`, with "." and ".." components and symbolic links resolved,
// lies strictly below `directory` (resolved the same way). Compared by
// components, so "/data/Pixorra2" is not inside "/data/Pixorra".
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& directory);

}  // namespace pixorra::storage
