#pragma once

#include <cstdlib>

namespace pixorra::testing {

// Cuts this process off from every session bus, so the Secret Service cannot be
// reached. Call it first thing in a fresh child process (a "threadsafe" death
// test), before anything has connected to the bus.
inline void leave_session_bus() {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", 1);
}

}  // namespace pixorra::testing
