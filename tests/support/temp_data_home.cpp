/*
 * Gives a test a directory and an environment value of its own, each undone by its destructor.
 */
#include "support/temp_data_home.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace pixorra::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/pixorra-case.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Taking an error_code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// dir_ is declared before env_, so the directory exists when its path is read and outlives the
// changed variable.
TempDataHome::TempDataHome() : env_("XDG_DATA_HOME", dir_.path().string()) {}

}  // namespace pixorra::testing
