#pragma once

#include <functional>
#include <vector>

#include "platform/page_pacer.h"

namespace pixorra::platform {

// A page whose pings the test answers by hand, oldest first.
struct ManualPing {
  std::vector<std::function<void()>> pending;
  int sent = 0;

  PagePacer::Ping ping() {
    return [this](std::function<void()> answered) {
      ++sent;
      pending.push_back(std::move(answered));
    };
  }
  void answer() {
    auto answered = std::move(pending.front());
    pending.erase(pending.begin());
    answered();
  }
};

}  // namespace pixorra::platform
