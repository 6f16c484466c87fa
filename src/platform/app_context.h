#pragma once

#include <functional>

#include "error/app_error.h"
#include "platform/access_table.h"
#include "platform/app_config.h"
#include "platform/embedded_assets.h"

namespace pixorra::platform {

// Everything the window layer needs before it can open the application, fixed
// at build time: the one window, the service origins of the policy, the page's
// embedded assets and the access-control table.
struct AppContext {
  WindowConfig window;
  http::ServiceOrigins origins;
  AssetTable assets;
  const AccessTable* access;
};

// Fills the context from the constants and the embedded-asset record; refuses a
// record without the document shell "/index.html".
Result<AppContext> build_context(const EmbeddedAssetSet& assets, http::ServiceOrigins origins);

// Runs `work` alone on a new thread whose stack is 8 MiB and waits for it.
// Fails only when the thread cannot be created.
Result<void> run_on_context_thread(const std::function<void()>& work);

}  // namespace pixorra::platform
