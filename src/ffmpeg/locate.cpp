#include "ffmpeg/locate.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>

#include "ffmpeg/process.h"
#include "util/text.h"

namespace pixorra::ffmpeg {
namespace fs = std::filesystem;
namespace {

bool qualifies_by_name(const std::string& name) {
  return name == "ffmpeg" || name.starts_with("ffmpeg-");
}

// The first entry beside the running executable that could be a packaged ffmpeg.
std::optional<fs::path> packaged_candidate() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  fs::directory_iterator it(exe.parent_path(), ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path& path = it->path();
    if (!qualifies_by_name(util::path_to_text(path.filename()))) continue;
    std::error_code type_ec;
    if (fs::is_regular_file(path, type_ec)) return path;
  }
  return std::nullopt;
}

// A file as it stands: another file put in its place, or the same one written
// again, is another program.
using FileIdentity = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;

std::optional<FileIdentity> identity_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto nanoseconds = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// The file that starting `program` runs: a path as it is, a bare name the
// first executable file of that name in PATH's folders, as execvp finds it.
std::optional<fs::path> file_started_for(const fs::path& program) {
  const std::string name = program.native();
  if (name.find('/') != std::string::npos) return program;
  const char* variable = std::getenv("PATH");
  std::string folders = variable != nullptr ? variable : "/bin:/usr/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    fs::path file = fs::path(folder.empty() ? "." : folder) / name;
    if (identity_of(file) && ::access(file.c_str(), X_OK) == 0) return file;
    start = end + 1;
  }
  return std::nullopt;
}

// What a candidate does when asked for "-version".
enum class VersionAnswer { Works, Fails, Silent };

VersionAnswer ask_version(const fs::path& program) {
  auto run = run_process(program.string(), {"-version"}, kVersionAnswerLimit);
  if (!run) return VersionAnswer::Fails;
  if (run->timed_out) return VersionAnswer::Silent;
  return run->succeeded() ? VersionAnswer::Works : VersionAnswer::Fails;
}

// One lookup's candidates asked so far: the first file that gave no answer,
// and every such file, which this lookup does not ask again (the bare name may
// find a file asked already).
struct Lookup {
  std::optional<fs::path> first_silent;
  std::set<FileIdentity> silent;
};

// ask_version, asked once per file as it stands and remembered for the
// process: starting ffmpeg costs a large part of a second, and every operation
// looks it up. A file that gave no answer is asked again by the next lookup:
// it may only have been slow.
VersionAnswer answer_remembered(const fs::path& program, Lookup& lookup) {
  auto file = file_started_for(program);
  if (!file) return VersionAnswer::Fails;
  auto identity = identity_of(*file);
  static std::mutex mutex;
  static std::map<FileIdentity, bool> answers;
  if (identity) {
    if (lookup.silent.contains(*identity)) return VersionAnswer::Silent;
    std::lock_guard lock(mutex);
    if (auto known = answers.find(*identity); known != answers.end())
      return known->second ? VersionAnswer::Works : VersionAnswer::Fails;
  }
  const VersionAnswer answer = ask_version(program);
  if (answer == VersionAnswer::Silent) {
    if (identity) lookup.silent.insert(*identity);
    if (!lookup.first_silent) lookup.first_silent = *file;
  } else if (identity) {
    std::lock_guard lock(mutex);
    answers.insert_or_assign(*identity, answer == VersionAnswer::Works);
  }
  return answer;
}

}  // namespace

bool ffmpeg_responds(const fs::path& program) {
  return ask_version(program) == VersionAnswer::Works;
}

std::string ffmpeg_not_found_text() {
  return "ffmpeg not found. For development, install it with \"apt install ffmpeg\". "
         "A release package must carry the ffmpeg executable beside the pixorra executable "
         "(named \"ffmpeg\" or \"ffmpeg-\" followed by the target), fetched before the package is built.";
}

std::string ffmpeg_silent_text(const fs::path& file) {
  const std::string path = util::path_to_text(file);
  return fmt::format(
      "ffmpeg did not answer: {0} gave no answer within {1} s when asked for its version, and was stopped. "
      "Run \"{0} -version\" in a terminal to see what it waits for, then repair or remove it "
      "(Debian's own ffmpeg: \"sudo apt install --reinstall ffmpeg\").",
      path, kVersionAnswerLimit.count());
}

Result<fs::path> find_ffmpeg() {
  Lookup lookup;
  if (auto packaged = packaged_candidate(); packaged && answer_remembered(*packaged, lookup) == VersionAnswer::Works)
    return *packaged;
  static const std::array<fs::path, 3> fixed = {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg", "ffmpeg"};
  for (const auto& candidate : fixed) {
    std::error_code ec;
    if (candidate.is_absolute() && !fs::exists(candidate, ec)) continue;
    if (answer_remembered(candidate, lookup) == VersionAnswer::Works) return candidate;
  }
  if (lookup.first_silent) return fail(AppError::other(ffmpeg_silent_text(*lookup.first_silent)));
  return fail(AppError::other(ffmpeg_not_found_text()));
}

}  // namespace pixorra::ffmpeg
