#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pixorra::platform {

// Answers too large for the script message reply, whose value is built and
// serialised on the main thread (a 20 MB data URL held the window for seconds).
// Each is kept under a one-time random key; the page's bridge fetches it from
// the page's own origin, and the scheme handler streams it back in chunks.
class LargeReplies {
 public:
  // Envelopes up to this size go through the reply itself.
  static constexpr std::size_t kInlineLimit = 64 * 1024;
  // Where the page fetches a kept envelope: this prefix and the key.
  static constexpr std::string_view kPathPrefix = "/.reply/";
  // A kept envelope the page never fetched (it was reloaded) is dropped after this.
  static constexpr std::chrono::minutes kKeepFor{2};

  // The envelope to send through the reply: `envelope` itself when small;
  // else it is kept, and {"ok":true,"fetch":"<path>"} tells the bridge where.
  std::string hand_over(std::string envelope);

  // The envelope kept under `path`, removed; none when unknown or already taken.
  std::optional<std::string> take(std::string_view path);

 private:
  struct Kept {
    std::string envelope;
    std::chrono::steady_clock::time_point since;
  };
  std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;
};

}  // namespace pixorra::platform
