#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "error/app_error.h"

namespace pixorra::platform {

// Which local files the page may load by path (asset protocol and media server).
// Judged on the path after "..", "." and symbolic links are resolved, so a link
// or a "../" cannot lead out of the scope.
//
// Two kinds of root: open roots serve every file below them (the per-application
// directory and the data directory); the home directory serves only files none
// of whose components below it begins with "." (so ~/.ssh, ~/.gnupg and other
// hidden stores stay out while the data directory under ~/.local/share, an open
// root, loads).
class AssetScope {
 public:
  enum class Verdict {
    Allowed,  // a regular file inside the scope
    Refused,  // outside the scope (or not absolute)
    Missing,  // inside the scope, but no regular file is there
  };
  struct Decision {
    Verdict verdict;
    std::filesystem::path resolved;
  };

  AssetScope(std::vector<std::filesystem::path> open_roots, std::optional<std::filesystem::path> home);

  // The user's scope: $APPDATA (user data home / identifier), the data
  // directory (user data home / "Pixorra") and $HOME.
  static Result<AssetScope> for_current_user();

  Decision check(const std::filesystem::path& requested) const;

 private:
  bool inside(const std::filesystem::path& resolved) const;

  std::vector<std::filesystem::path> open_roots_;
  std::optional<std::filesystem::path> home_;
};

}  // namespace pixorra::platform
