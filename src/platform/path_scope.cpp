#include "platform/path_scope.h"

#include <cstdlib>
#include <system_error>

#include "platform/app_config.h"
#include "storage/data_dir.h"

namespace pixorra::platform {
namespace fs = std::filesystem;
namespace {

// Symbolic links and "..", resolved. weakly_canonical leaves a link unresolved
// when a missing component and ".." stand before it ("a/missing/../link"), so an
// existing result is resolved once more.
fs::path resolved_form(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  if (ec) return path.lexically_normal();
  fs::path full = fs::canonical(out, ec);
  return ec ? out : full;
}

// The part of `path` below `root`, or none when `path` is not below it.
std::optional<fs::path> below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

}  // namespace

AssetScope::AssetScope(std::vector<fs::path> open_roots, std::optional<fs::path> home) {
  for (auto& root : open_roots) open_roots_.push_back(resolved_form(root));
  // A home of "/" would open the whole file system.
  if (home && home->is_absolute()) {
    fs::path resolved = resolved_form(*home);
    if (resolved != resolved.root_path()) home_ = std::move(resolved);
  }
}

Result<AssetScope> AssetScope::for_current_user() {
  fs::path data_home = TRY(storage::user_data_home());
  std::optional<fs::path> home;
  if (const char* text = std::getenv("HOME"); text != nullptr && *text != '\0') home = fs::path(text);
  return AssetScope({data_home / kIdentifier, data_home / kProductName}, home);
}

bool AssetScope::inside(const fs::path& resolved) const {
  for (const auto& root : open_roots_) {
    if (below(resolved, root)) return true;
  }
  if (!home_) return false;
  auto rest = below(resolved, *home_);
  if (!rest) return false;
  for (const auto& part : *rest) {
    if (!part.empty() && part.native().front() == '.') return false;
  }
  return true;
}

AssetScope::Decision AssetScope::check(const fs::path& requested) const {
  if (!requested.is_absolute()) return {Verdict::Refused, requested};
  fs::path resolved = resolved_form(requested);
  if (!inside(resolved)) return {Verdict::Refused, resolved};
  std::error_code ec;
  if (!fs::is_regular_file(resolved, ec)) return {Verdict::Missing, resolved};
  return {Verdict::Allowed, resolved};
}

}  // namespace pixorra::platform
