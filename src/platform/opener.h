#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "util/opener.h"

namespace pixorra::platform {

// `xdg-open TARGET`, started with an argument vector (no shell), its output
// discarded.
std::shared_ptr<const util::Opener> system_opener();

// Records each target instead of opening it (automation mode: the tests read
// the list and act on it, e.g. fetch the authorisation page).
class RecordingOpener final : public util::Opener {
 public:
  Result<util::OpenerLaunch> open(const std::string& target) const override;
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
};

// Refuses an address outside the page's opener scope (http, https, mailto, tel).
Result<void> check_open_url(std::string_view url);

}  // namespace pixorra::platform
