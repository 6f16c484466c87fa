#include "storage/migration.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "error/conversions.h"
#include "json/json.h"
#include "storage/data_dir.h"
#include "storage/database_copy.h"
#include "storage/file_io.h"
#include "storage/secrets.h"
#include "util/text.h"

namespace pixorra::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> kEarlierDirs = {"Kestrava", "kestrava"};
constexpr std::array<std::string_view, 4> kSecretKeys = {secrets::kXaiApiKey, secrets::kXClientId,
                                                         secrets::kXClientSecret, secrets::kXTokens};
// A credentials file is a few hundred bytes; anything this large is not one.
constexpr std::uintmax_t kMaxSecretsFileSize = 1 << 20;

AppError io_error_at(const std::error_code& code, const fs::path& path) {
  return AppError::io(io_error(code).message() + ": " + util::path_to_text(path));
}

// The failure as Io, its text naming the file it is about.
AppError io_error_naming(const AppError& error, const fs::path& path) {
  auto text = util::path_to_text(path);
  return AppError::io(error.message().find(text) == std::string::npos ? error.message() + ": " + text
                                                                      : error.message());
}

// Whether `path` names something; an error other than "not there" is Io.
Result<bool> path_exists(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) return fail(io_error_at(ec, path));
  return true;
}

// The file's text, or none when it is too large to be a credentials file.
// Only a regular file is read: a pipe would hold the start for ever.
Result<std::optional<std::string>> read_secrets_text(const fs::path& path) {
  auto file = open_regular_file(path);
  if (!file) return fail(io_error_naming(file.error(), path));
  if (file->size > kMaxSecretsFileSize) return std::optional<std::string>();
  auto text = read_regular_file(path, kMaxSecretsFileSize);
  if (!text) return fail(io_error_naming(text.error(), path));
  return std::optional<std::string>(std::move(*text));
}

// Moves the text credentials of one earlier "secrets.json" into the secrets
// store, where the store has none yet, then deletes the file: a value of any
// other type is skipped rather than kept on disk beside the plain-text keys. A
// file that is not a credentials object is left where it is.
Result<void> import_secrets_file(const fs::path& path) {
  if (!TRY(path_exists(path))) return {};
  auto text = TRY(read_secrets_text(path));
  if (!text) return {};
  auto parsed = json::parse_keep_duplicates(*text);
  if (!parsed || !parsed->is_object()) return {};

  // The store's failure says what the start waits for: the keyring, and the file to move into it.
  auto unreachable = [&](const AppError& error) {
    return AppError::io("The keyring could not take the credentials in " + util::path_to_text(path) + ": " +
                        error.message());
  };
  for (std::string_view key : kSecretKeys) {
    const json::Json* value = json::find_last_member(*parsed, key);
    if (value == nullptr || !value->is_string()) continue;
    auto existing = secrets::get_secret(key);
    if (!existing) return fail(unreachable(existing.error()));
    if (*existing) continue;  // the store's value wins
    if (auto saved = secrets::save_secret(key, value->get_ref<const std::string&>()); !saved) {
      return fail(unreachable(saved.error()));
    }
  }

  std::error_code ec;
  if (!fs::remove(path, ec) && ec) return fail(io_error_at(ec, path));
  return {};
}

// A snapshot, not a file copy, so rows still in the earlier database's
// write-ahead log come along; written whole, so an interrupted copy never
// leaves a partial "vault.db" that later starts would take for the real one.
Result<void> copy_database(const fs::path& from, const fs::path& to) {
  if (auto copied = copy_database_file(from, to); !copied) return fail(io_error_naming(copied.error(), from));
  return {};
}

// The current data directory and the earlier ones beside it that exist.
struct DataDirs {
  fs::path current;
  std::vector<fs::path> earlier;
};

Result<DataDirs> data_dirs() {
  DataDirs dirs{TRY(app_data_dir()), {}};
  auto data_home = user_data_home();
  if (!data_home) return fail(AppError::other("Could not resolve app data directory"));
  for (std::string_view name : kEarlierDirs) {
    const fs::path earlier = *data_home / name;
    std::error_code ec;
    if (fs::status(earlier, ec).type() == fs::file_type::not_found || ec) continue;
    dirs.earlier.push_back(earlier);
  }
  return dirs;
}

}  // namespace

Result<void> move_earlier_credentials() {
  const DataDirs dirs = TRY(data_dirs());
  TRY(import_secrets_file(dirs.current / "secrets.json"));
  for (const auto& earlier : dirs.earlier) TRY(import_secrets_file(earlier / "secrets.json"));
  return {};
}

Result<void> copy_earlier_vault() {
  const DataDirs dirs = TRY(data_dirs());
  const fs::path current_db = dirs.current / "vault.db";
  for (const auto& earlier : dirs.earlier) {
    const fs::path earlier_db = earlier / "vault.db";
    if (TRY(path_exists(earlier_db)) && !TRY(path_exists(current_db))) TRY(copy_database(earlier_db, current_db));
  }
  return {};
}

Result<void> init_storage() {
  TRY(move_earlier_credentials());
  return copy_earlier_vault();
}

}  // namespace pixorra::storage
