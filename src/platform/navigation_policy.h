#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace pixorra::platform {

enum class Navigation {
  Load,         // our own page (or about:blank): it loads in the window
  Refuse,       // anything else never loads in the window
  OpenOutside,  // a new window: the address goes to the opener instead
};

// Only our own pages load in the window; new windows go to the opener.
Navigation judge_navigation(std::string_view target, bool new_window);

// Applies judge_navigation to `view`'s navigations, new-window requests and
// scripted windows; `open_outside` gets the addresses that go to the opener
// (and checks them itself).
void apply_navigation_policy(WebKitWebView* view, std::function<void(const std::string& url)> open_outside);

}  // namespace pixorra::platform
