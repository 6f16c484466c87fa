#include "db/vault_item.h"

namespace pixorra::db {
namespace {

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

VaultItem VaultItemView::to_item() const {
  return VaultItem{std::string(id),       std::string(prompt),
                   owned(caption),        std::string(file_path),
                   owned(thumbnail_path), std::string(media_type),
                   owned(aspect_ratio),   duration,
                   is_favorite,           is_template,
                   owned(tags),           owned(format_id),
                   owned(format_overlay), std::string(created_at)};
}

}  // namespace pixorra::db
