/*
 * Passes credentials as text entries to and from the store that current_store() answers, with a
 * filter on the way in: save_secret trims the value and drops masked placeholders. The X tokens
 * take the same path as one JSON text; saving, clearing and updating them share a mutex, so these
 * changes cannot interleave within the process. The functions for the settings work key by key
 * through get_secret and save_secret, without that mutex.
 */
#include "storage/secrets.h"

#include <mutex>

#include "storage/secret_store.h"
#include "util/text.h"

namespace pixorra::storage::secrets {
namespace {

constexpr std::string_view kBullet = "\u2022";

// Serialises the changes of the token record: a refresh's read and save, a
// connect's save, a disconnect's removal.
std::mutex& token_record_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Takes no lock: save_x_tokens and update_x_tokens call it with the mutex already held, and
// std::mutex cannot be locked twice by one thread.
Result<void> write_x_tokens(const XTokens& tokens) {
  return save_secret(kXTokens, json::to_json_text(tokens));
}

// In UTF-8 a byte of the form 10xxxxxx continues a character, so a cut before it would split one.
bool is_char_boundary(std::string_view text, std::size_t index) {
  return index == 0 || index >= text.size() || (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80;
}

}  // namespace

bool is_mask_only(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    if (rest.front() == '*') {
      rest.remove_prefix(1);
    } else if (rest.starts_with(kBullet)) {
      // The bullet takes several bytes, which have to go together.
      rest.remove_prefix(kBullet.size());
    } else {
      return false;
    }
  }
  return true;
}

bool is_masked_placeholder(std::string_view value) {
  return is_mask_only(util::trim_white_space(value));
}

std::string client_id_preview(std::string_view client_id) {
  constexpr std::size_t kWhole = 8, kPart = 4;
  if (client_id.size() <= kWhole) return std::string(client_id);
  // Ten ASCII bytes "abcdefghij" give head 4 and tail_start 6, so "abcd…ghij". Inside a longer
  // character the head moves back and the tail forward, so neither part grows beyond kPart.
  std::size_t head = kPart;
  while (!is_char_boundary(client_id, head)) --head;
  std::size_t tail_start = client_id.size() - kPart;
  while (!is_char_boundary(client_id, tail_start)) ++tail_start;
  return std::string(client_id.substr(0, head)) + "\u2026" + std::string(client_id.substr(tail_start));
}

Result<std::optional<std::string>> get_secret(std::string_view key) {
  return current_store()->read(key);
}

Result<void> save_secret(std::string_view key, std::string_view value) {
  // Success without a write: an empty value therefore cannot clear an entry either.
  if (is_masked_placeholder(value)) return {};
  return current_store()->write(key, util::trim_white_space(value));
}

Result<std::optional<XTokens>> load_x_tokens() {
  auto text = TRY(get_secret(kXTokens));
  if (!text) return std::optional<XTokens>{};
  // The parser's own message quotes what it read, which would be token text.
  auto parsed = json::parse_keep_duplicates(*text);
  if (!parsed) return fail(AppError::json("the stored X tokens are not valid JSON"));
  if (!parsed->is_object()) return fail(AppError::json(json::invalid_type(*parsed, "struct XTokens")));
  auto tokens = json::read_value<XTokens>(*parsed);
  if (!tokens) return fail(AppError::json(std::move(tokens).error()));
  return std::optional<XTokens>{std::move(*tokens)};
}

Result<void> save_x_tokens(const XTokens& tokens) {
  std::lock_guard lock(token_record_mutex());
  return write_x_tokens(tokens);
}

Result<void> clear_x_tokens() {
  std::lock_guard lock(token_record_mutex());
  return current_store()->remove(kXTokens);
}

// `change` runs with the mutex held, so it must not call save_x_tokens, clear_x_tokens or
// update_x_tokens. When the stored tokens cannot be read, it is not called and nothing is written.
Result<void> update_x_tokens(const std::function<std::optional<XTokens>(std::optional<XTokens>)>& change) {
  std::lock_guard lock(token_record_mutex());
  auto updated = change(TRY(load_x_tokens()));
  if (!updated) return {};
  return write_x_tokens(*updated);
}

Result<AppSecrets> load_app_secrets() {
  AppSecrets secrets;
  secrets.xai_api_key = TRY(get_secret(kXaiApiKey));
  secrets.x_client_id = TRY(get_secret(kXClientId));
  secrets.x_client_secret = TRY(get_secret(kXClientSecret));
  return secrets;
}

Result<void> save_app_secrets(const AppSecrets& secrets) {
  const std::pair<std::string_view, const std::optional<std::string>*> entries[] = {
      {kXaiApiKey, &secrets.xai_api_key},
      {kXClientId, &secrets.x_client_id},
      {kXClientSecret, &secrets.x_client_secret},
  };
  for (const auto& [key, value] : entries) {
    // Every entry is a write of its own: if the client id fails, an xAI key saved just before
    // stays stored.
    if (*value) TRY(save_secret(key, **value));
  }
  return {};
}

Result<SecretsDebugInfo> secrets_debug_info() {
  AppSecrets secrets = TRY(load_app_secrets());
  SecretsDebugInfo info;
  info.storage_path = current_store()->service_name();
  info.has_xai_key = secrets.xai_api_key.has_value();
  info.has_x_client_id = secrets.x_client_id.has_value();
  // The client id is the one value shown in part; the key and the client secret are told only as
  // present or absent.
  if (secrets.x_client_id) info.x_client_id_preview = client_id_preview(*secrets.x_client_id);
  info.has_x_client_secret = secrets.x_client_secret.has_value();
  return info;
}

}  // namespace pixorra::storage::secrets
