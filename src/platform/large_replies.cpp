#include "platform/large_replies.h"

#include <fmt/format.h>

#include "util/random.h"

namespace pixorra::platform {

std::string LargeReplies::hand_over(std::string envelope) {
  if (envelope.size() <= kInlineLimit) return envelope;
  auto bytes = util::secure_random_bytes(16);
  if (!bytes) return R"({"ok":false,"error":"The answer could not be handed over"})";
  std::string key;
  for (unsigned char byte : *bytes) key += fmt::format("{:02x}", byte);
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [&](const auto& entry) { return now - entry.second.since > kKeepFor; });
  kept_.insert_or_assign(key, Kept{std::move(envelope), now});
  return R"({"ok":true,"fetch":")" + std::string(kPathPrefix) + key + "\"}";
}

std::optional<std::string> LargeReplies::take(std::string_view path) {
  if (!path.starts_with(kPathPrefix)) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found = kept_.find(path.substr(kPathPrefix.size()));
  if (found == kept_.end()) return std::nullopt;
  std::string envelope = std::move(found->second.envelope);
  kept_.erase(found);
  return envelope;
}

}  // namespace pixorra::platform
