#pragma once

#include <array>
#include <string>
#include <string_view>

namespace pixorra::util {

// Base64, standard alphabet with "=" fill.
std::string base64_encode(std::string_view bytes);
// Base64, URL-safe alphabet ("-", "_") without fill.
std::string base64url_encode(std::string_view bytes);

// SHA-256 digest (32 raw bytes).
std::array<unsigned char, 32> sha256(std::string_view bytes);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~),
// for query values, form bodies and single path segments.
std::string percent_encode(std::string_view text);

}  // namespace pixorra::util
