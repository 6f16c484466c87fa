#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::x_api::oauth {

inline constexpr std::uint16_t kCallbackPort = 19789;

// A text the listener fills and the flow reads, each under the slot's own lock.
class Slot {
 public:
  void store(std::string value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::optional<std::string> load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

// The values one callback target carries: its query read exactly as sent
// (no percent-decoding, the last of repeated keys counts).
struct CallbackValues {
  std::optional<std::string> code;
  std::optional<std::string> state;
};
CallbackValues read_callback_target(std::string_view target);

struct ListenerOptions {
  std::uint16_t port = kCallbackPort;  // 0 picks a free port (tests)
  // A connection that has not sent its request head by then is dropped, so an
  // idle client cannot hold up the browser's redirect.
  std::chrono::milliseconds connection_deadline{5000};
  std::size_t max_request_bytes = 16 * 1024;
  std::size_t max_connections = 16;
};

// The loopback listener that receives the browser's redirect: it answers 404 to
// every other path, stores the first callback's code and state in the slots,
// answers the confirmation page and ends. Stopped (and the port freed) by stop()
// or when it goes out of scope.
class CallbackListener {
 public:
  static Result<CallbackListener> start(std::shared_ptr<Slot> code, std::shared_ptr<Slot> state,
                                        ListenerOptions options = {});

  CallbackListener(CallbackListener&&) noexcept;
  CallbackListener& operator=(CallbackListener&&) noexcept;
  ~CallbackListener();

  std::uint16_t port() const;
  // Ends the listener if it still runs; returns once the port is free. Never fails.
  void stop();

 private:
  struct Impl;
  explicit CallbackListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

extern const std::string_view kConfirmationPage;

}  // namespace pixorra::x_api::oauth
