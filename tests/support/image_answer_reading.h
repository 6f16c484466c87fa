#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pixorra::testing {

// An image of an images answer as read back: its address, its bytes from the
// spool or the fault of its Base64 text.
struct ReadImage {
  std::optional<std::string> url;
  std::optional<std::string> bytes;
  std::optional<std::string> fault;
  bool operator==(const ReadImage&) const = default;
};

void PrintTo(const ReadImage& image, std::ostream* out);

// Reads `answer` through an ImageAnswerReader with a spool of its own, fed in
// pieces that end at `cuts` (ascending offsets): its images, or the display
// text of its error.
std::expected<std::vector<ReadImage>, std::string> read_image_answer(std::string_view answer,
                                                                     std::span<const std::size_t> cuts,
                                                                     std::uint64_t max_image_bytes);

}  // namespace pixorra::testing
