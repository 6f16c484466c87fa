#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pixorra::platform {

// How to answer a request for a file of `size` bytes given its Range header.
struct RangeDecision {
  enum class Kind {
    Whole,          // 200 with the whole file (no header, or one we may ignore)
    Partial,        // 206 with bytes first..last (inclusive)
    Unsatisfiable,  // 416 with "bytes */size"
  };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// One "bytes=" range ("a-b", "a-", "-n"). A malformed header, another unit or
// several ranges are ignored (the whole file answers), as HTTP allows.
RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace pixorra::platform
