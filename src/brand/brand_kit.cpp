#include "brand/brand_kit.h"

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>

#include "error/conversions.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "util/text.h"

namespace pixorra::brand {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFileName = "brand_kit.json";

Result<std::string> read_whole_file(const fs::path& path) {
  // stdio, not iostreams: libstdc++'s filebuf throws on a read error.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return fail(io_error_from_errno(errno));
  std::string text;
  char buffer[8192];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
  if (std::ferror(file.get())) return fail(io_error_from_errno(errno != 0 ? errno : EIO));
  return text;
}

}  // namespace

std::string brand_kit_file_text(const BrandKit& kit) {
  return json::dump_pretty(json::write_value(kit));
}

Result<BrandKit> load_brand_kit() {
  auto dir = TRY(storage::app_data_dir());
  fs::path file = dir / kFileName;
  std::error_code ec;
  (void)fs::status(file, ec);
  if (ec) {
    BrandKit kit;
    TRY(save_brand_kit(kit));
    return kit;
  }
  auto text = TRY(read_whole_file(file));
  if (!util::is_valid_utf8(text)) return fail(AppError::io("stream did not contain valid UTF-8"));
  auto parsed = json::parse_keep_duplicates(text);
  if (!parsed) return fail(AppError::other("Invalid brand kit: " + parsed.error()));
  auto kit = json::read_value<BrandKit>(*parsed);
  if (!kit) return fail(AppError::other("Invalid brand kit: " + kit.error()));
  return *kit;
}

Result<void> save_brand_kit(const BrandKit& kit) {
  auto dir = TRY(storage::app_data_dir());
  // Replaced whole, so a load at the same moment never reads half a kit.
  return storage::write_file(dir / kFileName, brand_kit_file_text(kit));
}

Result<fs::path> copy_watermark(const fs::path& source, std::string_view id) {
  std::string extension = source.extension().native();
  if (!extension.empty()) extension.erase(0, 1);
  if (extension.empty() || !util::is_valid_utf8(extension)) extension = "png";
  auto dir = TRY(storage::app_data_dir());
  auto folder = TRY(storage::ensure_private_dir(dir / "brand"));
  fs::path destination = folder / ("watermark_" + std::string(id) + "." + extension);
  TRY(storage::copy_file_content(source, destination));
  return destination;
}

Result<fs::path> branded_image_path(std::string_view id) {
  auto media = TRY(storage::vault_media_dir());
  return media / (std::string(id) + "_branded.png");
}

}  // namespace pixorra::brand
