// The test executables' main: a binary started by hand (not through ctest)
// re-runs itself under support/isolated.sh, so no test ever writes to the
// user's data folders, keyring or session bus. Inside, every test gets a home
// of its own (see OwnHome), so the tests of one binary pass run whole, in any
// order and repeated. A watchdog ends the binary, naming the test and what it
// waits for, when a test runs past its bound (support/test_watchdog.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/test_watchdog.h"

#ifdef PIXORRA_TEST_KEYRING
#include "storage/secret_store.h"
#include "storage/secrets.h"
#endif

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh HOME with XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_CACHE_HOME below it, and removes it with everything in it when the test
// ends: what one test stores (a vault, a brand kit, media) never reaches
// another. The session bus and keyring are the process's; in a binary that has
// them, each test starts with none of the program's entries in the keyring.
class OwnHome : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
#ifdef PIXORRA_TEST_KEYRING
    namespace secrets = pixorra::storage::secrets;
    for (auto key : {secrets::kXaiApiKey, secrets::kXClientId, secrets::kXClientSecret, secrets::kXTokens}) {
      if (auto removed = secrets::current_store()->remove(key); !removed) {
        std::fprintf(stderr, "cannot empty the test keyring: %s\n", removed.error().display().c_str());
        std::abort();
      }
    }
#endif
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pixorra-home.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    root_ = pattern;
    const fs::path home = root_ / "home";
    const std::pair<const char*, fs::path> folders[] = {{"HOME", home},
                                                        {"XDG_DATA_HOME", home / ".local" / "share"},
                                                        {"XDG_CONFIG_HOME", home / ".config"},
                                                        {"XDG_CACHE_HOME", home / ".cache"}};
    saved_.clear();
    for (const auto& [name, path] : folders) {
      fs::create_directories(path);
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name, path.c_str(), 1);
    }
  }

  void OnTestEnd(const testing::TestInfo&) override {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("PIXORRA_TEST_ISOLATED") == nullptr) {
    char self[4096];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
      std::perror("readlink /proc/self/exe");
      return 2;
    }
    self[length] = '\0';
    std::vector<char*> arguments{const_cast<char*>(PIXORRA_ISOLATE_SCRIPT)};
#ifndef PIXORRA_TEST_KEYRING
    arguments.push_back(const_cast<char*>("--no-keyring"));
#endif
    arguments.push_back(self);
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv(PIXORRA_ISOLATE_SCRIPT, arguments.data());
    std::perror(PIXORRA_ISOLATE_SCRIPT);
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  // First: the other listeners' work at each test's start and end is timed with the test.
  testing::UnitTest::GetInstance()->listeners().Append(new pixorra::testing::TestWatchdog);
  testing::UnitTest::GetInstance()->listeners().Append(new OwnHome);
  return RUN_ALL_TESTS();
}
