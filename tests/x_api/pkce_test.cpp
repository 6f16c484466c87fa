/*
 * Checks the PKCE pair behind a connect: the challenge against a published example, and generated
 * verifiers for length, alphabet and freshness over many draws.
 */
#include "x_api/pkce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace pixorra::x_api::oauth {
namespace {

TEST(Pkce, ChallengeIsUrlSafeSha256OfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifierIsSixtyFourBase36CharactersAndFreshEachTime) {
  // One set counts distinct verifiers, so a repeat would leave it below 50; the other gathers
  // every character drawn.
  std::set<std::string> seen;
  std::set<char> characters;
  for (int i = 0; i < 50; ++i) {
    auto pkce = generate_pkce();
    ASSERT_TRUE(pkce) << pkce.error().display();
    ASSERT_EQ(pkce->verifier.size(), 64u);
    EXPECT_TRUE(std::ranges::all_of(pkce->verifier, [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    })) << pkce->verifier;
    EXPECT_EQ(pkce->challenge, code_challenge(pkce->verifier));
    // A SHA-256 hash has 256 bits; at 6 bits per base64url character that takes 43, without
    // padding.
    EXPECT_EQ(pkce->challenge.size(), 43u);
    characters.insert(pkce->verifier.begin(), pkce->verifier.end());
    seen.insert(pkce->verifier);
  }
  EXPECT_EQ(seen.size(), 50u);
  // 3,200 draws reach every one of the 36 digits (a biased or truncated alphabet would not).
  EXPECT_EQ(characters.size(), 36u);
}

}  // namespace
}  // namespace pixorra::x_api::oauth
