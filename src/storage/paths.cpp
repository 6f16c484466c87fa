/*
 * Tests containment by resolving both paths and comparing their components; a path that cannot be
 * resolved to an absolute one counts as outside.
 */
#include "storage/paths.h"

#include <algorithm>

namespace pixorra::storage {

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& directory) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec || !resolved.is_absolute()) return false;
  auto root = std::filesystem::weakly_canonical(directory, ec);
  if (ec || !root.is_absolute()) return false;
  // A trailing separator would add an empty last component.
  if (root.filename().empty()) root = root.parent_path();
  if (resolved.filename().empty()) resolved = resolved.parent_path();
  auto [root_end, path_end] = std::ranges::mismatch(root, resolved);
  // "/a" against "/a/b" leaves "b" over, so true; "/a" against itself leaves nothing, so false.
  return root_end == root.end() && path_end != resolved.end();
}

}  // namespace pixorra::storage
