#pragma once

#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::x_api::oauth {

// The PKCE pair of one authorisation (S256 method).
struct Pkce {
  std::string verifier;   // 64 characters of [0-9a-z]
  std::string challenge;  // URL-safe Base64 of SHA-256(verifier), no fill
};

// A fresh verifier from the secure random source and its challenge.
Result<Pkce> generate_pkce();

std::string code_challenge(std::string_view verifier);

}  // namespace pixorra::x_api::oauth
