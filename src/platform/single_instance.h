#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::platform {

struct InstanceState;

// One running program per user, as desktop applications do it: the first start
// owns the application id on the session bus; a later start asks that one to
// bring its window to the front and ends, before it touches any file.
class SingleInstance {
 public:
  // Registers `id` on the session bus. Without a session bus the program counts
  // as the only one (the data folder's lock still keeps a second one out).
  static SingleInstance claim(std::string_view id);

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();

  // Whether this start is the first one.
  bool primary() const;

  // A later start: asks the first one to bring its window to the front, passing
  // on the desktop's start-up notification, and answers once the request has
  // left. Failure: Io.
  Result<void> activate_primary();

  // The first start: how a later start's request is met, on the main loop.
  // `startup_id` is the desktop's start-up notification of that start (empty
  // when there is none); with it the window may take the focus.
  void on_activate(std::function<void(const std::string& startup_id)> show);

 private:
  explicit SingleInstance(std::unique_ptr<InstanceState> state);
  std::unique_ptr<InstanceState> state_;
};

}  // namespace pixorra::platform
