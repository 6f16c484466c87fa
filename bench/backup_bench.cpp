// Export and restore of a vault (1 GiB by default; PIXORRA_BENCH_VAULT_MIB sets
// the size) against `zip -6` and `unzip` on the same files; prints the ratios
// (goal: at most 1.2).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "db/database.h"
#include "storage/data_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Media-like content: mostly incompressible with some repetition, as real
// PNG and MP4 files are.
void write_media(const fs::path& path, std::size_t size, std::mt19937_64& random) {
  std::vector<std::uint64_t> words(size / 8);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = (i % 16 < 12) ? random() : 0;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), words.size() * 8);
}

}  // namespace

int main() {
  std::size_t mib = 1024;
  if (const char* value = std::getenv("PIXORRA_BENCH_VAULT_MIB")) mib = std::strtoul(value, nullptr, 10);
  auto root = fs::temp_directory_path() / ("pixorra-backup-bench-" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  auto data = pixorra::storage::app_data_dir().value();
  auto media = pixorra::storage::vault_media_dir().value();
  auto database = pixorra::db::Database::open(data / "vault.db").value();
  std::mt19937_64 random(42);
  constexpr std::size_t kFile = 16 << 20;
  for (std::size_t i = 0; i < mib * (1 << 20) / kFile; ++i) {
    write_media(media / ("item-" + std::to_string(i) + ".mp4"), kFile, random);
  }

  auto ours_zip = root / "ours.zip";
  auto start = Clock::now();
  if (auto done = pixorra::backup::export_vault_backup(*database, ours_zip); !done) {
    std::fprintf(stderr, "export failed: %s\n", done.error().display().c_str());
    return 1;
  }
  double ours_export = seconds_since(start);

  auto zip_command = "cd '" + data.string() + "' && zip -6 -q -r '" + (root / "zip.zip").string() + "' vault.db media";
  start = Clock::now();
  if (std::system(zip_command.c_str()) != 0) return 1;
  double zip_export = seconds_since(start);

  start = Clock::now();
  if (auto done = pixorra::backup::import_vault_backup(*database, ours_zip); !done) {
    std::fprintf(stderr, "restore failed: %s\n", done.error().display().c_str());
    return 1;
  }
  double ours_restore = seconds_since(start);

  fs::create_directories(root / "unzipped");
  auto unzip_command = "unzip -o -q '" + ours_zip.string() + "' -d '" + (root / "unzipped").string() + "'";
  start = Clock::now();
  if (std::system(unzip_command.c_str()) != 0) return 1;
  double unzip_restore = seconds_since(start);

  std::printf(
      "vault of %zu MiB: export %.2f s vs zip -6 %.2f s, ratio %.2f; restore %.2f s vs unzip %.2f s, "
      "ratio %.2f (goal <= 1.2)\n",
      mib, ours_export, zip_export, ours_export / zip_export, ours_restore, unzip_restore,
      ours_restore / unzip_restore);
  fs::remove_all(root);
  return 0;
}
