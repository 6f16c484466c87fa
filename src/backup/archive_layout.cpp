/*
 * Matches a name, by its text alone, against two fixed files and the trees' prefixes.
 */
#include "backup/archive_layout.h"

namespace pixorra::backup {

bool restorable(std::string_view name, bool directory) {
  if (!directory && (name == kDatabaseName || name == kBrandKitName)) return true;
  for (auto tree : kTrees) {
    if (name.size() > tree.size() && name.starts_with(tree) && name[tree.size()] == '/') {
      // "media/" passes only as a folder, "media/a" as either.
      return directory || name.size() > tree.size() + 1;
    }
  }
  return false;
}

}  // namespace pixorra::backup
