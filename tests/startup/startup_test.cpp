#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string output;
};

// Runs the real executable (built beside the tests' folder) with `environment`
// prefixed, capturing standard error.
Outcome run_app(const std::string& environment) {
  fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pixorra";
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " '" + exe.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  Outcome outcome{-1, {}};
  if (pipe == nullptr) return outcome;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) outcome.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(Startup, NoDisplayEndsWithAClearMessageAndStatus101) {
  auto outcome = run_app("");
  EXPECT_EQ(outcome.status, 101) << outcome.output;
  EXPECT_NE(outcome.output.find("error while running the application: "), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("cannot open the display"), std::string::npos) << outcome.output;
}

TEST(Startup, DataDirectoryThatCannotBeCreatedStopsBeforeAnyWindow) {
  // Tests run as root: a regular file where the directory belongs stops it.
  fs::path blocker = fs::path(::testing::TempDir()) / ("blocked-data-" + std::to_string(::getpid()));
  std::ofstream(blocker) << "not a directory";
  auto outcome = run_app("XDG_DATA_HOME='" + blocker.string() + "'");
  fs::remove(blocker);
  EXPECT_EQ(outcome.status, 101) << outcome.output;
  EXPECT_NE(outcome.output.find("failed to "), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find(": Io("), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.output.find("error while running the application"), std::string::npos) << outcome.output;
}

}  // namespace
