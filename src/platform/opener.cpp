#include "platform/opener.h"

#include <glib.h>

#include "platform/access_table.h"

namespace pixorra::platform {

Result<void> check_open_url(std::string_view url) {
  if (!AccessTable::opener_allows_url(url)) {
    return fail(AppError::other("Not allowed to open url " + std::string(url) +
                                ": only http, https, mailto and tel addresses are opened"));
  }
  return {};
}

Result<void> open_with_system(const std::string& url) {
  TRY(check_open_url(url));
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* error = nullptr;
  // Without DO_NOT_REAP, GLib reaps the child itself.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(AppError::io("cannot start xdg-open: " + message));
  }
  return {};
}

}  // namespace pixorra::platform
