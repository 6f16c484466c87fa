#include "ffmpeg/locate.h"

#include <array>
#include <optional>
#include <system_error>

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

}  // namespace

bool ffmpeg_responds(const fs::path& program) {
  auto run = run_process(program.string(), {"-version"});
  return run && run->succeeded();
}

std::string ffmpeg_not_found_text() {
  return "ffmpeg not found. For development, install it with \"apt install ffmpeg\". "
         "A release package must carry the ffmpeg executable beside the pixorra executable "
         "(named \"ffmpeg\" or \"ffmpeg-\" followed by the target), fetched before the package is built.";
}

Result<fs::path> find_ffmpeg() {
  if (auto packaged = packaged_candidate(); packaged && ffmpeg_responds(*packaged)) return *packaged;
  static const std::array<fs::path, 3> fixed = {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg", "ffmpeg"};
  for (const auto& candidate : fixed) {
    std::error_code ec;
    if (candidate.is_absolute() && !fs::exists(candidate, ec)) continue;
    if (ffmpeg_responds(candidate)) return candidate;
  }
  return fail(AppError::other(ffmpeg_not_found_text()));
}

}  // namespace pixorra::ffmpeg
