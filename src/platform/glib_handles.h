#pragma once

#include <glib-object.h>

#include <memory>

namespace pixorra::platform {

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
// One reference to a GObject, dropped with the pointer.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
// A C string that GLib allocated and g_free releases (not GLib's GString).
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// G_CALLBACK for lambdas: a macro argument cannot hold their unparenthesised commas.
template <typename F>
GCallback as_callback(F* function) {
  return reinterpret_cast<GCallback>(function);
}

}  // namespace pixorra::platform
