#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// What a backup archive holds, each under its name in the data directory: the
// vault's database, the brand kit and every file below the three trees.
namespace pixorra::backup {

inline constexpr std::string_view kDatabaseName = "vault.db";
inline constexpr std::string_view kBrandKitName = "brand_kit.json";
inline constexpr std::array<std::string_view, 3> kTrees = {"media", "thumbnails", "brand"};
// How much of a file is read or written at a time.
inline constexpr std::size_t kChunk = 1 << 20;

// Whether an export writes `name` (for a folder, one below a tree): only such
// names are restored.
bool restorable(std::string_view name, bool directory);

}  // namespace pixorra::backup
