/*
 * Decides which plug-in operations the page may call. A fixed table of names is flattened once
 * into a set of text keys, and a call passes when its key is in that set, its window label matches
 * and its page is local. The opener's URL check stands apart: it uses no table and looks only at
 * how the address begins.
 */
#include "platform/access_table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <utility>

namespace pixorra::platform {
namespace {

struct GrantedSet {
  std::string_view plugin;
  std::initializer_list<std::string_view> operations;
};

// Every operation of the nine core parts' default sets and of the four plug-ins'.
const std::array<GrantedSet, 13>& granted_sets() {
  // Static because a reference is handed out and each initializer_list merely points at an array
  // that lives as long as this object. A row beyond the 13 would not compile; a missing one would
  // leave an empty set that adds no key.
  static const std::array<GrantedSet, 13> sets{{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "framework_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
      {"dialog", {"message", "open", "save"}},
      // The two scope names carry no path: they are keys that allow nothing.
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
        "set", "values"}},
  }};
  return sets;
}

// The size test comes first because std::equal reads as many characters from `text` as the prefix
// has. The casts matter too: std::tolower is undefined for a negative char, which a non-ASCII byte
// can be.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

AccessTable::AccessTable() {
  for (const auto& set : granted_sets()) {
    for (auto operation : set.operations) {
      // The plug-in name keeps equal operation names apart: "get" becomes both "plugin:menu|get"
      // and "plugin:store|get".
      allowed_.insert("plugin:" + std::string(set.plugin) + "|" + std::string(operation));
    }
  }
}

// Built on the first call and kept until the process ends, so callers may hold its address, as
// build_context does.
const AccessTable& AccessTable::window_grant() {
  static const AccessTable table;
  return table;
}

// All three conditions must hold. The lookup stands last since it builds a string for the key,
// which a remote page or another label makes needless.
bool AccessTable::allows(std::string_view key, std::string_view label, bool local_origin) const {
  return local_origin && label == window_pattern_ && contains(key);
}

bool AccessTable::opener_allows_url(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (starts_with_ci(url, prefix)) return true;
  }
  return false;
}

}  // namespace pixorra::platform
