#include <gtest/gtest.h>

#include "util/encoding.h"

namespace pixorra::util {
namespace {

TEST(Base64DecodeTest, DecodesWhatTheEncoderWrites) {
  for (std::string bytes :
       {std::string(), std::string("f"), std::string("fo"), std::string("foo"), std::string("\0\xff\x10\x80", 4)}) {
    auto decoded = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(decoded) << base64_encode(bytes);
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64DecodeTest, RefusesMalformedText) {
  struct Case {
    std::string text, fault;
  };
  std::vector<Case> cases = {
      {"Zm9v!", "Invalid byte 33, offset 4."},
      {"Zm 9v", "Invalid byte 32, offset 2."},
      {"Zm8", "Invalid padding"},   // the fill is required
      {"Zg=a", "Invalid padding"},  // fill inside the text
      {"Zm9vY===", "Invalid padding"},
      {"Zm9vY", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // stray bits
      {"Zm9v-_==", "Invalid byte 45, offset 4."},      // URL-safe alphabet
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.fault) << c.text;
  }
}

}  // namespace
}  // namespace pixorra::util
