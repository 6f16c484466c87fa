#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pixorra::testing {

// A fresh directory under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A private XDG_DATA_HOME for one test, so the data directory starts empty.
class TempDataHome {
 public:
  TempDataHome();
  const std::filesystem::path& root() const { return dir_.path(); }
  // root()/"Pixorra", the data directory the storage functions resolve.
  std::filesystem::path data_dir() const { return dir_.path() / "Pixorra"; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace pixorra::testing
