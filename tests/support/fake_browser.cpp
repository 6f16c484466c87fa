/*
 * Writes a shell script named xdg-open into a fresh temporary folder and puts that folder first on
 * PATH, so a lookup by name finds the script. The script leaves its arguments in a file that
 * arguments() reads back. PATH belongs to the whole process, so nested instances must end in
 * reverse order: each puts back the value it found.
 */
#include "support/fake_browser.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pixorra::testing {

FakeBrowser::FakeBrowser(Mode mode) {
  std::string pattern = (std::filesystem::temp_directory_path() / "pixorra-browser.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in place, so the pattern now holds the real folder name.
  dir_ = pattern;
  std::string action = mode == Mode::Follow ? "curl -s -o /dev/null -L --noproxy '*' --max-time 20 \"$1\""
                       : mode == Mode::Fail ? "exit 3"
                                            : "exit 0";
  // One argument per line, NUL-free: enough to see the URL arrived whole.
  std::ofstream script(dir_ / "xdg-open");
  script << "#!/bin/sh\n"
         << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir_ / "arguments").string() << "\"\n"
         << action << "\n";
  // Closing writes out the buffered text, and Linux refuses to execute a file still open for
  // writing.
  script.close();
  ::chmod((dir_ / "xdg-open").c_str(), 0755);
  const char* path = std::getenv("PATH");
  old_path_ = path ? path : "";
  ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
}

FakeBrowser::~FakeBrowser() {
  ::setenv("PATH", old_path_.c_str(), 1);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::optional<std::vector<std::string>> FakeBrowser::arguments() const {
  std::ifstream in(dir_ / "arguments");
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace pixorra::testing
