// The test executables' main: a binary started by hand (not through ctest)
// re-runs itself under support/isolated.sh, so no test ever writes to the
// user's data folders, keyring or session bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (std::getenv("PIXORRA_TEST_ISOLATED") == nullptr) {
    char self[4096];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
      std::perror("readlink /proc/self/exe");
      return 2;
    }
    self[length] = '\0';
    std::vector<char*> arguments{const_cast<char*>(PIXORRA_ISOLATE_SCRIPT), self};
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv(PIXORRA_ISOLATE_SCRIPT, arguments.data());
    std::perror(PIXORRA_ISOLATE_SCRIPT);
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
