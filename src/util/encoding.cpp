#include "util/encoding.h"

#include <openssl/sha.h>

namespace pixorra::util {
namespace {

void base64_append_with(std::string& out, std::string_view bytes, const char* alphabet, bool pad) {
  // Written through a pointer into space made once: appending a character at a
  // time costs several times more on large media.
  std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* to = out.data() + start;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    *to++ = alphabet[(v >> 18) & 63];
    *to++ = alphabet[(v >> 12) & 63];
    *to++ = alphabet[(v >> 6) & 63];
    *to++ = alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = at(i) << 16;
    *to++ = alphabet[(v >> 18) & 63];
    *to++ = alphabet[(v >> 12) & 63];
    if (pad) {
      *to++ = '=';
      *to++ = '=';
    }
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    *to++ = alphabet[(v >> 18) & 63];
    *to++ = alphabet[(v >> 12) & 63];
    *to++ = alphabet[(v >> 6) & 63];
    if (pad) *to++ = '=';
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
}

constexpr const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append_with(out, bytes, kBase64, true);
  return out;
}

void base64_append(std::string& out, std::string_view bytes) {
  base64_append_with(out, bytes, kBase64, true);
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  Base64Decoder decoder;
  if (!decoder.feed(text, out) || !decoder.finish()) return std::unexpected(decoder.fault());
  return out;
}

namespace {

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool Base64Decoder::set_fault(std::string text) {
  fault_ = std::move(text);
  return false;
}

// At most two "=" close the text; an "=" anywhere else is a fault of the fill,
// found where the text shows it is not the end.
bool Base64Decoder::feed(std::string_view text, std::string& out) {
  if (!fault_.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i, ++offset_) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      if (++fill_ > 2) return set_fault("Invalid padding");
      continue;
    }
    if (fill_ > 0) return set_fault("Invalid padding");
    const int value = base64_value(c);
    if (value < 0) return set_fault("Invalid byte " + std::to_string(c) + ", offset " + std::to_string(offset_) + ".");
    bits_ = (bits_ << 6 | static_cast<unsigned>(value)) & 0xFFFFFF;
    bit_count_ += 6;
    if (bit_count_ >= 8) {
      bit_count_ -= 8;
      out += static_cast<char>((bits_ >> bit_count_) & 0xFF);
    }
  }
  return true;
}

bool Base64Decoder::finish() {
  if (!fault_.empty()) return false;
  if (offset_ % 4 != 0) return set_fault("Invalid padding");
  // No symbol follows an "=", so the symbols are all that came before the fill.
  const std::uint64_t symbols = offset_ - fill_;
  if (symbols % 4 == 1) return set_fault("Invalid input length.");
  // Leftover bits of the last symbol must be zero, or two texts would decode
  // alike. That symbol is the low six bits kept.
  if (bit_count_ > 0 && (bits_ & ((1u << bit_count_) - 1)) != 0) {
    const auto last = static_cast<unsigned char>(kBase64[bits_ & 63]);
    return set_fault("Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(symbols - 1) + ".");
  }
  return true;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  base64_append_with(out, bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
  return out;
}

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

}  // namespace pixorra::util
