// Preloaded into the app by the window benchmark: adds the measuring probe to
// the app's own web view just before its first load, so the app runs unchanged.
#include <dlfcn.h>

#include <cstdlib>

#include "probe.h"

namespace {

// The app's helpers (web processes, ffmpeg, xdg-open) must not carry the probe.
[[gnu::constructor]] void forget_preload() {
  ::unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  using LoadUri = void (*)(WebKitWebView*, const gchar*);
  static auto real = reinterpret_cast<LoadUri>(::dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
  static bool installed = false;
  if (!installed) {
    installed = true;
    pixorra::bench::install_probe(view);
  }
  real(view, uri);
}
