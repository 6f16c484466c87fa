#include "ffmpeg/file_arguments.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <system_error>

#include "error/conversions.h"
#include "error/debug_literal.h"
#include "storage/file_io.h"
#include "util/text.h"

namespace pixorra::ffmpeg {
namespace fs = std::filesystem;
namespace {

// The extensions ffmpeg 5.1's image reader claims (compared without case).
constexpr std::string_view kImageExtensions[] = {
    "jpeg",     "jpg",    "jps",   "mpo",  "ljpg", "jls",  "png",  "pns", "mng", "ppm",      "pnm",
    "pgm",      "pgmyuv", "pbm",   "pam",  "pfm",  "phm",  "cri",  "pix", "dds", "mpg1-img", "mpg2-img",
    "mpg4-img", "y",      "raw",   "bmp",  "tga",  "tiff", "tif",  "dng", "sgi", "ptx",      "pcd",
    "pcx",      "pic",    "pct",   "pict", "sun",  "ras",  "rs",   "im1", "im8", "im24",     "im32",
    "sunras",   "svg",    "svgz",  "j2c",  "jp2",  "jpc",  "j2k",  "dpx", "exr", "yuv10",    "webp",
    "xbm",      "xpm",    "xface", "xwd",  "img",  "ximg", "timg", "vbn", "jxl", "qoi"};

bool has_image_extension(std::string_view text) {
  auto dot = text.rfind('.');
  if (dot == std::string_view::npos) return false;
  auto extension = text.substr(dot + 1);
  auto same = [&](std::string_view known) {
    return std::equal(extension.begin(), extension.end(), known.begin(), known.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  return std::any_of(std::begin(kImageExtensions), std::end(kImageExtensions), same);
}

// Exactly one "%d" (or "%05d"), every other "%" written "%%": a frame number.
bool has_number_pattern(std::string_view text) {
  bool found = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    std::size_t j = i + 1;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    if (j == text.size()) return false;
    if (text[j] == 'd') {
      if (found) return false;
      found = true;
    } else if (text[j] != '%') {
      return false;
    }
    i = j;
  }
  return found;
}

// "%" followed by a glob character, "%%" being a plain percent sign.
bool has_glob_escape(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] == '%') {
      ++i;
      continue;
    }
    if (std::string_view("*?[]{}").find(text[i + 1]) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

void append_arguments(std::vector<std::string>& arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
}

Result<std::string> path_argument(const fs::path& path) {
  const std::string& bytes = path.native();
  if (bytes.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
    return fail(AppError::other("Invalid path (line breaks and NUL characters are not allowed): " +
                                debug_literal(util::utf8_lossy(bytes))));
  if (bytes.empty()) return fail(AppError::other("Invalid path: the path is empty"));
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail(io_error(ec));
  return util::path_to_text(absolute);
}

bool read_as_image_pattern(std::string_view text) {
  if (!has_image_extension(text)) return false;
  return has_number_pattern(text) || has_glob_escape(text) || text.find_first_of("*?{") != std::string_view::npos;
}

Result<std::vector<std::string>> input_arguments(const fs::path& path) {
  auto text = TRY(path_argument(path));
  // ffmpeg would wait on a FIFO for ever and read a device without end.
  TRY(storage::refuse_other_than_regular_file(path));
  if (read_as_image_pattern(text)) return std::vector<std::string>{"-f", "image2", "-pattern_type", "none", "-i", text};
  return std::vector<std::string>{"-i", text};
}

Result<std::vector<std::string>> image_output_arguments(const fs::path& path) {
  auto text = TRY(path_argument(path));
  // A loop, not find: GCC 12 takes find's memchr on the string just taken from
  // the Result for a read past any object and warns.
  if (std::ranges::find(text, '%') != text.end()) return std::vector<std::string>{"-update", "1", text};
  return std::vector<std::string>{text};
}

}  // namespace pixorra::ffmpeg
