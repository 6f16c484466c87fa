#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pixorra::platform {

// Answers too large to travel in the script that settles a call: the script is
// handed to WebKit on the main thread, which converts and copies all of it
// there (a 16 MiB image as a data URL held the window for over a second). Each
// is kept under a one-time random key instead; the bridge fetches it from the
// page's own origin, and the scheme handler streams it back in chunks.
class LargeReplies {
 public:
  // Answers up to this size go in the script itself.
  static constexpr std::size_t kInlineLimit = 64 * 1024;
  // Where the page fetches a kept answer: this prefix and the key.
  static constexpr std::string_view kPathPrefix = "/.reply/";
  // A kept answer the page never fetched (it was reloaded) is dropped after this.
  static constexpr std::chrono::minutes kKeepFor{2};

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `now` tells the time the kept answers age by.
  explicit LargeReplies(Clock now = std::chrono::steady_clock::now) : now_(std::move(now)) {}

  static bool needs_fetch(std::string_view json) { return json.size() > kInlineLimit; }

  // Keeps the answer's JSON text for one fetch and answers its path; none when
  // no random key could be made (the text is then left as it was). By
  // reference: GCC 12 falsely warns of an overflow when a text the caller knows
  // to be large is moved into a parameter at the call.
  std::optional<std::string> keep(std::string&& json);

  // The answer kept under `path`, removed; none when unknown or already taken.
  std::optional<std::string> take(std::string_view path);

 private:
  struct Kept {
    std::string json;
    std::chrono::steady_clock::time_point since;
  };
  Clock now_;
  std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace pixorra::platform
