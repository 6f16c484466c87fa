#include "ffmpeg/work_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "error/conversions.h"
#include "ffmpeg/file_arguments.h"
#include "storage/data_dir.h"
#include "storage/paths.h"

namespace pixorra::ffmpeg {
namespace fs = std::filesystem;

Result<WorkFile> WorkFile::create(const fs::path& target) {
  // The folder as it really is: the note names the file by a path without links.
  std::error_code ec;
  const fs::path folder = fs::canonical(target.has_parent_path() ? target.parent_path() : fs::path("."), ec);
  if (ec) return fail(io_error(ec));
  const fs::path placed = folder / target.filename();
  auto data_dir = storage::app_data_dir();
  mode_t mode = storage::user_file_mode();
  if (struct stat info{}; ::stat(placed.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    mode = info.st_mode & 0777;
  } else if (data_dir && storage::lies_inside(placed, *data_dir)) {
    mode = storage::kPrivateFileMode;
  }
  // Without a data folder there is nowhere to note it; the work goes on.
  return WorkFile(TRY(storage::AtomicFile::create(
      placed, mode, data_dir ? std::optional<fs::path>(*data_dir) : std::optional<fs::path>())));
}

Result<std::vector<std::string>> WorkFile::output_arguments(std::string_view muxer) const {
  return std::vector<std::string>{"-f", std::string(muxer), TRY(path_argument(path()))};
}

bool WorkFile::written() const {
  struct stat info {};
  return ::stat(path().c_str(), &info) == 0 && info.st_size > 0;
}

std::optional<std::string_view> muxer_for(const fs::path& path) {
  static constexpr std::pair<std::string_view, std::string_view> kMuxers[] = {
      {"mp4", "mp4"},   {"m4v", "ipod"}, {"m4a", "ipod"},  {"mov", "mov"},     {"mkv", "matroska"},
      {"webm", "webm"}, {"avi", "avi"},  {"ts", "mpegts"}, {"m2ts", "mpegts"}, {"mts", "mpegts"},
      {"flv", "flv"},   {"3gp", "3gp"},  {"3g2", "3g2"},   {"nut", "nut"},     {"mpg", "mpeg"},
      {"mpeg", "mpeg"}, {"ogv", "ogv"},  {"mxf", "mxf"},   {"wmv", "asf"},     {"asf", "asf"},
  };
  std::string extension = path.extension().string();
  if (extension.size() < 2) return std::nullopt;
  extension.erase(0, 1);
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto [known, muxer] : kMuxers) {
    if (extension == known) return muxer;
  }
  return std::nullopt;
}

}  // namespace pixorra::ffmpeg
