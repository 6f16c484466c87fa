#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace pixorra::platform {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// The options the page hands to the open and save dialogs.
struct DialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<bool> multiple;
  std::optional<bool> directory;
  std::optional<std::vector<DialogFilter>> filters;
};

// A file-name pattern matching `extension` in any letter case ("png" →
// "*.[pP][nN][gG]"); glob special characters in it are matched literally.
std::string case_insensitive_pattern(const std::string& extension);

// Where a save or open dialog starts, from `defaultPath`: an existing directory
// becomes the folder; otherwise its last component is the suggested name and
// its parent (when absolute) the folder.
struct DialogStart {
  std::optional<std::string> folder;
  std::optional<std::string> name;
};
DialogStart dialog_start(const std::optional<std::string>& default_path);

}  // namespace pixorra::platform

namespace pixorra::json {

template <>
struct RecordTraits<platform::DialogFilter> {
  static constexpr std::string_view name = "DialogFilter";
  static constexpr auto fields = std::make_tuple(field("name", &platform::DialogFilter::name),
                                                 field("extensions", &platform::DialogFilter::extensions));
};

template <>
struct RecordTraits<platform::DialogOptions> {
  static constexpr std::string_view name = "DialogOptions";
  static constexpr auto fields = std::make_tuple(
      field("title", &platform::DialogOptions::title), field("defaultPath", &platform::DialogOptions::default_path),
      field("multiple", &platform::DialogOptions::multiple), field("directory", &platform::DialogOptions::directory),
      field("filters", &platform::DialogOptions::filters));
};

}  // namespace pixorra::json
