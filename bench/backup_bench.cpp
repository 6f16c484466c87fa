// Export and restore of a vault, each timed as the page waits for it (the
// command through the dispatcher, end to end), against `zip -6` and `unzip` on
// the same files, in turns. Both sides leave what they wrote on disk: the
// commands flush before they answer, so `zip` is followed by an fsync of its
// archive, and `unzip` by an fsync of every file and folder it wrote. The
// vault holds what real ones do: media that does not compress (random bytes,
// real PNG images and MP4 videos, JPEG thumbnails) beside data that does (the
// database with its rows, files with repeating content). Both exports archive
// the same files (checked); both restores read our archive and overwrite files
// that are already there. PIXORRA_BENCH_VAULT_MIB sets the size (default 256).
// Goal: at most 1.2 for each.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "ffmpeg/process.h"
#include "json/json.h"
#include "storage/data_dir.h"
#include "support/compare.h"

namespace fs = std::filesystem;
using namespace pixorra;
using namespace pixorra::bench;

namespace {

constexpr std::size_t kMiB = 1 << 20;

void write_words(const fs::path& path, std::size_t size, const std::function<std::uint64_t(std::size_t)>& word) {
  std::vector<std::uint64_t> words(size / 8);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = word(i);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), words.size() * 8);
}

// Copies of `sample` under `stem`-N`extension` until `total` bytes are there.
void copies(const fs::path& sample, const fs::path& dir, const std::string& stem, std::size_t total) {
  std::size_t size = fs::file_size(sample);
  for (std::size_t i = 0, written = 0; written < total; ++i, written += size) {
    fs::copy_file(sample, dir / fmt::format("{}-{}{}", stem, i, sample.extension().string()));
  }
}

// The vault's media and database, `mib` MiB in all: 35 % random bytes, 25 %
// MP4, 15 % PNG, 15 % repeating content, the database and thumbnails the rest.
bool make_vault(const fs::path& data, const fs::path& scratch, std::size_t mib) {
  auto media = storage::vault_media_dir().value();
  auto thumbnails = storage::thumbnails_dir().value();
  const std::size_t total = mib * kMiB;
  std::mt19937_64 random(42);
  for (std::size_t written = 0, i = 0; written < total * 35 / 100; written += 16 * kMiB, ++i) {
    write_words(media / fmt::format("random-{}.bin", i), 16 * kMiB, [&](std::size_t) { return random(); });
  }
  for (std::size_t written = 0, i = 0; written < total * 15 / 100; written += 16 * kMiB, ++i) {
    write_words(media / fmt::format("repeating-{}.bin", i), 16 * kMiB,
                [&](std::size_t w) { return (w % 16 < 4) ? random() : w / 64; });
  }
  auto video = scratch / "sample.mp4", image = scratch / "sample.png", thumb = scratch / "sample.jpg";
  if (!run_command("ffmpeg", {"-v",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=size=1280x720:rate=30:duration=8,noise=alls=12:allf=t",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=440:duration=8",
                              "-c:v",
                              "libx264",
                              "-preset",
                              "veryfast",
                              "-crf",
                              "20",
                              "-c:a",
                              "aac",
                              "-pix_fmt",
                              "yuv420p",
                              video.string()}) ||
      !run_command("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1536x1024,noise=alls=30:allf=t",
                              "-frames:v", "1", image.string()}) ||
      !run_command("ffmpeg",
                   {"-v", "error", "-y", "-i", image.string(), "-vf", "scale=320:-1", "-q:v", "5", thumb.string()})) {
    return false;
  }
  copies(video, media, "video", total * 25 / 100);
  copies(image, media, "image", total * 15 / 100);
  copies(thumb, thumbnails, "thumb", 2 * kMiB);
  // Rows with long prompts, as a vault used for months has.
  auto connection = db::open_connection(data / "vault.db");
  if (!connection) return false;
  std::string sql = fmt::format(
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO vault_items (id, prompt, caption, file_path, media_type, is_favorite, is_template, created_at) "
      "SELECT printf('id-%08d', i), printf('a cinematic shot number %d of a city at night, neon reflections on wet "
      "streets, rain, 35mm film grain, shallow depth of field, moody colour grade %d', i, i * 7), "
      "printf('Caption %d #launch #buildinpublic', i), printf('/media/%d.png', i), 'image', 0, 0, "
      "printf('2025-01-01T00:00:%02d.%06d+00:00', i % 60, i) FROM n; COMMIT;",
      std::max<std::size_t>(1000, total / 4 / 1024));
  return db::execute_batch(connection->get(), sql.c_str()).has_value();
}

// The archive's entry names, one a line, as unzip lists them.
std::optional<std::size_t> entry_count(const fs::path& archive) {
  auto listing = ffmpeg::run_process("unzip", {"-Z1", archive.string()});
  if (!listing || !listing->succeeded()) return std::nullopt;
  return static_cast<std::size_t>(std::count(listing->standard_output.begin(), listing->standard_output.end(), '\n'));
}

// Flushes a file or folder to disk.
bool sync_path(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Flushes every file and folder below `root`, and `root` itself.
bool sync_tree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!sync_path(it->path())) return false;
  }
  return !ec && sync_path(root);
}

// Calls `command` as the page does and waits for its answer.
bool call(const commands::Dispatcher& dispatcher, const std::string& command, json::Json args) {
  std::promise<commands::Reply> answer;
  auto future = answer.get_future();
  dispatcher.dispatch_command({command, commands::Payload::from_json(std::move(args)),
                               [&answer](commands::Reply reply) { answer.set_value(std::move(reply)); }});
  auto reply = future.get();
  if (!reply.ok) std::fprintf(stderr, "%s failed: %s\n", command.c_str(), reply.json.c_str());
  return reply.ok;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void remove_earlier_safety_copies(const fs::path& data) {
  for (const auto& entry : fs::directory_iterator(data)) {
    if (entry.path().filename().string().starts_with("pre_import_backup_")) fs::remove_all(entry.path());
  }
}

}  // namespace

int main() {
  std::size_t mib = 256;
  if (const char* value = std::getenv("PIXORRA_BENCH_VAULT_MIB"))
    mib = std::max(16ul, std::strtoul(value, nullptr, 10));
  auto root = fs::temp_directory_path() / ("pixorra-backup-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "scratch");
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  auto data = storage::app_data_dir().value();
  std::shared_ptr<db::Database> database = db::Database::open(data / "vault.db").value();
  auto state = std::make_shared<const commands::AppState>(commands::AppState{database, nullptr, nullptr});
  commands::Dispatcher dispatcher(state, [](std::string_view, const json::Json&) {});
  commands::register_all_commands(dispatcher);
  std::fprintf(stderr, "making a vault of %zu MiB\n", mib);
  if (!make_vault(data, root / "scratch", mib)) return 1;
  std::ofstream(data / "brand_kit.json") << R"({"name":"Bench","primaryColor":"#1d9bf0"})";

  const fs::path ours_zip = root / "ours.zip", zip_zip = root / "zip.zip", unzipped = root / "unzipped";
  fs::create_directories(unzipped);
  fs::current_path(data);  // zip names the entries relative to the data directory, as the export does
  const int rounds = rounds_or(3);

  std::fprintf(stderr, "export of a %zu MiB vault (s; load average %s):\n", mib, load_average().c_str());
  auto exports =
      take_turns(rounds, {"export", "zip -6 + fsync"},
                 {[&] {
                    fs::remove(ours_zip);
                    return time_it([&] {
                      return call(dispatcher, "export_vault_backup_cmd", {{"destinationPath", ours_zip.string()}});
                    });
                  },
                  [&] {
                    fs::remove(zip_zip);
                    return time_it([&] {
                      return run_command("zip", {"-6", "-q", "-r", "-D", zip_zip.string(), "vault.db", "brand_kit.json",
                                                 "media", "thumbnails"}) &&
                             sync_path(zip_zip) && sync_path(root);
                    });
                  }});
  auto ours_entries = entry_count(ours_zip), zip_entries = entry_count(zip_zip);
  if (exports && (!ours_entries || ours_entries != zip_entries)) {
    std::fprintf(stderr, "the archives differ: %zu entries against zip's %zu\n", ours_entries.value_or(0),
                 zip_entries.value_or(0));
    exports.reset();
  }

  std::fprintf(stderr, "restore of a %zu MiB vault (s; load average %s):\n", mib, load_average().c_str());
  auto restores = take_turns(
      rounds, {"restore", "unzip + fsync"},
      {[&]() -> std::optional<double> {
         auto seconds = time_it([&] {
           return call(dispatcher, "import_vault_backup_cmd", {{"sourcePath", ours_zip.string()}});
         });
         remove_earlier_safety_copies(data);
         return seconds;
       },
       [&] {
         return time_it([&] {
           return run_command("unzip", {"-o", "-q", ours_zip.string(), "-d", unzipped.string()}) && sync_tree(unzipped);
         });
       }});
  std::fprintf(stderr, "load average at the end: %s\n", load_average().c_str());
  fs::current_path(root);
  fs::remove_all(root);
  if (!exports || !restores) return 1;

  auto measure = [&](const char* what, const char* reference) {
    return fmt::format("{} of a {} MiB vault vs {}", what, mib, reference);
  };
  report_ratio("backup", measure("export_vault_backup_cmd", "zip -6 + fsync"), (*exports)[0], (*exports)[1], "s", 1,
               at_most(1.2));
  report_ratio("backup", measure("import_vault_backup_cmd", "unzip + fsync"), (*restores)[0], (*restores)[1], "s", 1,
               at_most(1.2));
  return 0;
}
