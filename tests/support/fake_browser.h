#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pixorra::testing {

// An "xdg-open" first on PATH for the test's lifetime, in a temporary folder.
// It records the arguments it was started with and then behaves as told:
// Follow loads the address and follows redirects (as a browser reaching the
// loopback callback would), Ignore does nothing (the user never comes back),
// Fail exits with status 3.
class FakeBrowser {
 public:
  enum class Mode { Follow, Ignore, Fail };
  explicit FakeBrowser(Mode mode);
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // The arguments of the last start, none when it was never started.
  std::optional<std::vector<std::string>> arguments() const;

 private:
  std::filesystem::path dir_;
  std::string old_path_;
};

}  // namespace pixorra::testing
