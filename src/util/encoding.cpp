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
  auto value_of = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view symbols = text.substr(0, text.size() - padding);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    auto c = static_cast<unsigned char>(symbols[i]);
    if (value_of(c) < 0) {
      if (c == '=') return std::unexpected("Invalid padding");
      return std::unexpected("Invalid byte " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    }
  }
  if (text.size() % 4 != 0) return std::unexpected("Invalid padding");
  if (symbols.size() % 4 == 1) return std::unexpected("Invalid input length.");
  std::string out;
  out.reserve(symbols.size() / 4 * 3 + 2);
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : symbols) {
    buffer = (buffer << 6) | static_cast<unsigned>(value_of(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // Leftover bits of the last symbol must be zero, or two texts would decode alike.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) {
    std::size_t last = symbols.size() - 1;
    return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned char>(symbols[last])) +
                           ", offset " + std::to_string(last) + ".");
  }
  return out;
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
