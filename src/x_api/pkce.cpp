/*
 * Builds the verifier one character at a time from random 32-bit draws, then hashes its text into
 * the matching challenge. A failed draw ends generation with that error, so a short verifier is
 * never returned.
 */
#include "x_api/pkce.h"

#include <cstdint>
#include <cstring>

#include "util/encoding.h"
#include "util/random.h"

namespace pixorra::x_api::oauth {
namespace {

constexpr std::size_t kVerifierLength = 64;
constexpr std::uint32_t kDigits = 36;
// Values at or above this bound would favour the low digits; they are drawn again.
constexpr std::uint32_t kUnbiasedBound = UINT32_MAX - (UINT32_MAX % kDigits);

Result<std::uint32_t> random_u32() {
  auto bytes = TRY(util::secure_random_bytes(sizeof(std::uint32_t)));
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

}  // namespace

std::string code_challenge(std::string_view verifier) {
  auto digest = util::sha256(verifier);
  return util::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Result<Pkce> generate_pkce() {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string verifier;
  verifier.reserve(kVerifierLength);
  while (verifier.size() < kVerifierLength) {
    std::uint32_t value = TRY(random_u32());
    // UINT32_MAX % 36 is 3, so the bound is 4294967292 and just the top four values are redrawn;
    // nothing was appended, so the length stays right.
    if (value >= kUnbiasedBound) continue;
    verifier += kAlphabet[value % kDigits];
  }
  auto challenge = code_challenge(verifier);
  return Pkce{std::move(verifier), std::move(challenge)};
}

}  // namespace pixorra::x_api::oauth
