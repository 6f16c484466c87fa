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

// Text that arrives in pieces decodes, or fails, as the whole text does.
TEST(Base64DecodeTest, PiecesDecodeAsTheWholeText) {
  const std::string texts[] = {"",
                               "Zm9v",
                               "Zm9vYg==",
                               "Zm9vYmE=",
                               "AAECAwQF/+7d",
                               "Zm9v!",
                               "Zm 9v",
                               "Zm8",
                               "Zg=a",
                               "Zm9vY===",
                               "Zm9vY",
                               "Zh==",
                               "====",
                               "==",
                               "Zm9v-_==",
                               "Zm9vYg=\xff",
                               "\xc3\xa9"
                               "AAA"};
  for (const std::string& text : texts) {
    const auto whole = base64_decode(text);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      for (std::size_t second = cut; second <= text.size(); ++second) {
        Base64Decoder decoder;
        std::string out;
        const bool read = decoder.feed(text.substr(0, cut), out) && decoder.feed(text.substr(cut, second - cut), out) &&
                          decoder.feed(text.substr(second), out) && decoder.finish();
        const std::string where =
            ::testing::PrintToString(text) + " cut at " + std::to_string(cut) + " and " + std::to_string(second);
        ASSERT_EQ(read, whole.has_value()) << where;
        if (read) {
          EXPECT_EQ(out, *whole) << where;
        } else {
          EXPECT_EQ(decoder.fault(), whole.error()) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace pixorra::util
