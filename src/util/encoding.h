#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace pixorra::util {

// Base64, standard alphabet with "=" fill.
std::string base64_encode(std::string_view bytes);
// The same, appended to `out` (no text of its own for large media).
void base64_append(std::string& out, std::string_view bytes);
// Decodes standard Base64 with its "=" fill required; the fault's description
// ("Invalid byte 45, offset 3.", "Invalid padding", …) on failure.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// Base64, URL-safe alphabet ("-", "_") without fill.
std::string base64url_encode(std::string_view bytes);

// SHA-256 digest (32 raw bytes).
std::array<unsigned char, 32> sha256(std::string_view bytes);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~),
// for query values, form bodies and single path segments.
std::string percent_encode(std::string_view text);

}  // namespace pixorra::util
