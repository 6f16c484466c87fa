#include "platform/dialog_options.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace pixorra::platform {

std::string case_insensitive_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

DialogStart dialog_start(const std::optional<std::string>& default_path) {
  namespace fs = std::filesystem;
  if (!default_path || default_path->empty()) return {};
  fs::path path(*default_path);
  std::error_code ec;
  if (path.is_absolute() && fs::is_directory(path, ec)) return {path.string(), std::nullopt};
  DialogStart start;
  if (path.has_filename()) start.name = path.filename().string();
  if (path.is_absolute() && path.has_parent_path()) start.folder = path.parent_path().string();
  return start;
}

}  // namespace pixorra::platform
