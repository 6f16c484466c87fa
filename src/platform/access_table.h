#pragma once

#include <set>
#include <string>
#include <string_view>

namespace pixorra::platform {

// The plug-in operations granted to the window "main", resolved ahead of time.
// Keys are "plugin:NAME|OPERATION". The program's own commands are not in the
// table: any page of the window may call them.
class AccessTable {
 public:
  // The grant of the window "main": the default sets of the core parts and of
  // the dialog, file-system, opener and key-value store plug-ins.
  static const AccessTable& window_grant();

  // Whether `key` may run for a call from window `label` whose page came from
  // the embedded assets (`local_origin`); remote pages are granted nothing.
  bool allows(std::string_view key, std::string_view label, bool local_origin) const;

  bool contains(std::string_view key) const { return allowed_.contains(std::string(key)); }
  std::size_t size() const { return allowed_.size(); }

  // The opener's scope: "mailto:*", "tel:*", "http://*", "https://*".
  static bool opener_allows_url(std::string_view url);

 private:
  AccessTable();

  std::set<std::string, std::less<>> allowed_;
  std::string window_pattern_ = "main";
};

}  // namespace pixorra::platform
