#include "platform/large_replies.h"

#include "util/random.h"

namespace pixorra::platform {

std::optional<std::string> LargeReplies::keep(std::string&& json) {
  auto key = util::secure_random_hex(16);
  if (!key) return std::nullopt;
  auto now = now_();
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [&](const auto& entry) { return now - entry.second.since > kKeepFor; });
  kept_.insert_or_assign(*key, Kept{std::move(json), now});
  return std::string(kPathPrefix) + *key;
}

std::optional<std::string> LargeReplies::take(std::string_view path) {
  if (!path.starts_with(kPathPrefix)) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found = kept_.find(path.substr(kPathPrefix.size()));
  if (found == kept_.end()) return std::nullopt;
  std::string json = std::move(found->second.json);
  kept_.erase(found);
  return json;
}

}  // namespace pixorra::platform
