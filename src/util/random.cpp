#include "util/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace pixorra::util {

Result<std::vector<unsigned char>> secure_random_bytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    return fail(AppError::io("secure random source failed: " + std::to_string(ERR_get_error())));
  }
  return bytes;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

Result<std::string> secure_random_hex(std::size_t count) {
  auto bytes = TRY(secure_random_bytes(count));
  std::string out;
  out.reserve(count * 2);
  for (unsigned char byte : bytes) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}

Result<std::string> new_uuid_v4() {
  auto bytes = TRY(secure_random_bytes(16));
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace pixorra::util
