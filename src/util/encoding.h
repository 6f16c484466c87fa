#pragma once

#include <array>
#include <cstdint>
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

// base64_decode for text that arrives in pieces, with the same rules and fault
// texts. Bytes are appended as soon as they are known; once the text is found
// at fault, what was appended means nothing.
class Base64Decoder {
 public:
  // Decodes the next piece, appending to `out`; false once the text is at fault.
  bool feed(std::string_view text, std::string& out);
  // The text ended: false when it is at fault.
  bool finish();
  // The fault's description; empty while there is none.
  const std::string& fault() const { return fault_; }

 private:
  bool set_fault(std::string text);

  std::string fault_;
  std::uint64_t offset_ = 0;  // bytes of text read
  std::size_t fill_ = 0;      // "=" read since the last symbol
  unsigned bits_ = 0;         // of symbols not yet written as a byte
  int bit_count_ = 0;
};

// Base64, URL-safe alphabet ("-", "_") without fill.
std::string base64url_encode(std::string_view bytes);

// SHA-256 digest (32 raw bytes).
std::array<unsigned char, 32> sha256(std::string_view bytes);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~),
// for query values, form bodies and single path segments.
std::string percent_encode(std::string_view text);

}  // namespace pixorra::util
