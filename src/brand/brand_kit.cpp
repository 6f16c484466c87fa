#include "brand/brand_kit.h"

#include <cstdint>
#include <system_error>

#include "error/conversions.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "util/text.h"

namespace pixorra::brand {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFileName = "brand_kit.json";

// A kit is a few hundred bytes; the cap only stops a file that is no kit.
constexpr std::uint64_t kMaxKitSize = 1 << 20;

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
  // Only a regular file is read: a pipe would hold the call, and the quick
  // reads that share its workers, for ever.
  auto text = TRY(storage::read_regular_file(file, kMaxKitSize));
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
