#pragma once

#include <chrono>

namespace pixorra::http {

// How long one call may wait before it fails.
struct TimeLimits {
  // Establishing the connection: name lookup, TCP and TLS.
  std::chrono::milliseconds connect{30'000};
  // Once connected, no byte sent or received for this long ends the call. The
  // server's time to think before it answers counts, so calls that wait on
  // slow work get more; a transfer that keeps moving is never cut.
  std::chrono::milliseconds stall{60'000};
};

}  // namespace pixorra::http
