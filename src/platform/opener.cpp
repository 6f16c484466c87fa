#include "platform/opener.h"

#include "error/conversions.h"
#include "platform/access_table.h"
#include "storage/file_io.h"
#include "util/child_process.h"

namespace pixorra::platform {
namespace {

class SystemOpener final : public util::Opener {
 public:
  Result<util::OpenerLaunch> open(const std::string& target) const override {
    // The browser or file manager it starts writes the user's files: they get
    // the user's own mask, not the private one of our data folder.
    auto pid = util::spawn_child({"xdg-open", target},
                                 {util::ChildStream::inherit(), util::ChildStream::null(), util::ChildStream::null()},
                                 storage::user_file_mask(), util::ChildEnd::Free);
    if (!pid) return fail(io_error_from_errno(pid.error()));
    return util::OpenerLaunch(*pid, "xdg-open");
  }
};

}  // namespace

std::shared_ptr<const util::Opener> system_opener() {
  static const auto opener = std::make_shared<const SystemOpener>();
  return opener;
}

Result<util::OpenerLaunch> RecordingOpener::open(const std::string& target) const {
  std::lock_guard lock(mutex_);
  opened_.push_back(target);
  return util::OpenerLaunch();
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

Result<void> check_open_url(std::string_view url) {
  if (!AccessTable::opener_allows_url(url)) {
    return fail(AppError::other("Not allowed to open url " + std::string(url) +
                                ": only http, https, mailto and tel addresses are opened"));
  }
  return {};
}

}  // namespace pixorra::platform
