/*
 * Prepares what must exist before the window opens: a checked context, and a way to run work on a
 * thread with a larger stack. Failures come back as results.
 */
#include "platform/app_context.h"

#include <pthread.h>

#include <cstring>

#include "error/conversions.h"

namespace pixorra::platform {

Result<AppContext> build_context(const EmbeddedAssetSet& assets, http::ServiceOrigins origins) {
  AppContext context{WindowConfig{}, std::move(origins), AssetTable(assets), &AccessTable::window_grant()};
  // The answer must be the very key asked for; any other one counts as a missing page.
  if (context.assets.resolve("/index.html") != "/index.html") {
    return fail(AppError::other("the embedded page has no /index.html"));
  }
  return context;
}

Result<void> run_on_context_thread(const std::function<void()>& work) {
  constexpr std::size_t kStackBytes = 8 * 1024 * 1024;
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return fail(io_error_from_errno(error));
  int error = pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t thread;
  auto trampoline = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  // An error from setting the stack size skips the creation, yet the attributes are still
  // destroyed before either error is reported.
  if (error == 0) error = pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail(io_error_from_errno(error));
  // `work` is passed by address, so the caller's object has to outlive the thread; waiting here
  // ensures that.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace pixorra::platform
