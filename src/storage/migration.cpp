#include "storage/migration.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "error/conversions.h"
#include "json/json.h"
#include "storage/data_dir.h"
#include "storage/database_copy.h"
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

// Whether `path` names something; an error other than "not there" is Io.
Result<bool> path_exists(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) return fail(io_error_at(ec, path));
  return true;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

Result<std::string> read_whole_file(const fs::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(io_error_at(std::error_code(errno, std::system_category()), path));
  std::string text;
  char buffer[16384];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) {
    text.append(buffer, n);
    if (text.size() > kMaxSecretsFileSize) break;
  }
  if (std::ferror(file.get())) return fail(io_error_at(std::error_code(errno, std::system_category()), path));
  return text;
}

// Moves the text credentials of one earlier "secrets.json" into the secrets
// store, where the store has none yet, then deletes the file: a value of any
// other type is skipped rather than kept on disk beside the plain-text keys. A
// file that is not a credentials object is left where it is.
Result<void> import_secrets_file(const fs::path& path) {
  if (!TRY(path_exists(path))) return {};
  std::string text = TRY(read_whole_file(path));
  if (text.size() > kMaxSecretsFileSize) return {};
  auto parsed = json::parse_keep_duplicates(text);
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
  if (auto copied = copy_database_file(from, to); !copied) {
    auto text = copied.error().message();
    auto path = util::path_to_text(from);
    return fail(AppError::io(text.find(path) == std::string::npos ? text + ": " + path : text));
  }
  return {};
}

}  // namespace

Result<void> init_storage() {
  const fs::path data_dir = TRY(app_data_dir());
  auto data_home = user_data_home();
  if (!data_home) return fail(AppError::other("Could not resolve app data directory"));

  TRY(import_secrets_file(data_dir / "secrets.json"));

  const fs::path current_db = data_dir / "vault.db";
  for (std::string_view name : kEarlierDirs) {
    const fs::path earlier = *data_home / name;
    std::error_code ec;
    if (fs::status(earlier, ec).type() == fs::file_type::not_found || ec) continue;

    TRY(import_secrets_file(earlier / "secrets.json"));

    const fs::path earlier_db = earlier / "vault.db";
    if (TRY(path_exists(earlier_db)) && !TRY(path_exists(current_db))) TRY(copy_database(earlier_db, current_db));
  }
  return {};
}

}  // namespace pixorra::storage
