#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include "error/debug_literal.h"
#include "util/encoding.h"
#include "util/random.h"
#include "util/text.h"
#include "util/time.h"

namespace pixorra::util {
namespace {

TEST(Uuid, VersionFourLowerCaseHyphenatedAndDistinct) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = new_uuid_v4().value();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(RandomHex, TwoLowerCaseDigitsPerByteAndDistinct) {
  const std::regex shape("^[0-9a-f]{48}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto text = secure_random_hex(24).value();
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(StoredTime, Rfc3339WithZeroOffsetAndFractionOnlyAsNeeded) {
  using namespace std::chrono;
  const sys_days day = 2026y / December / 17;
  struct Case {
    system_clock::duration offset;
    const char* text;
  };
  const Case cases[] = {
      {hours(5) + minutes(4) + seconds(3), "2026-12-17T05:04:03+00:00"},
      {seconds(1) + milliseconds(500), "2026-12-17T00:00:01.500+00:00"},
      {seconds(1) + microseconds(250), "2026-12-17T00:00:01.000250+00:00"},
      {seconds(1) + nanoseconds(7), "2026-12-17T00:00:01.000000007+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_stored_time(system_clock::time_point(day) + c.offset), c.text);
  }
}

TEST(StoredTime, TextOrderFollowsTimeOrderWithinOneSecond) {
  using namespace std::chrono;
  const auto base = system_clock::time_point(sys_days(2026y / January / 2));
  auto whole = format_stored_time(base);
  auto later = format_stored_time(base + milliseconds(1));
  auto next_second = format_stored_time(base + seconds(1));
  EXPECT_LT(whole, later);
  EXPECT_LT(later, next_second);
}

TEST(Text, LossyUtf8ReplacesEachInvalidSequence) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain/path.png", "plain/path.png"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate: not UTF-8
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
  // The same reading, as code points.
  EXPECT_EQ(decode_utf8_lossy("a\xFF"
                              "\xC3\xA9\xF0\x9F\x98\x80\xE2\x82"),
            U"a\uFFFD\u00E9\U0001F600\uFFFD");
  EXPECT_EQ(path_to_text(std::filesystem::path("/tmp/\xC0x")), "/tmp/\xEF\xBF\xBDx");
}

// Plain ASCII is passed over in blocks: a sequence at any position of a long
// text, last in it included (where a cut-off one has no byte after it), is
// judged as it is alone.
TEST(Text, Utf8ValidityAtEveryPositionOfLongTexts) {
  struct Case {
    std::string piece;
    bool valid;
  };
  const Case cases[] = {
      {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true}, {"\x7F", true},          {"\xFF", false},    {"\x80", false},
      {"\xC3", false},    {"\xE2\x82", false},        {"\xED\xA0\x80", false}, {"\xC0\xAF", false}};
  for (const auto& c : cases) {
    for (std::size_t length : {std::size_t{8}, std::size_t{15}, std::size_t{24}}) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text = std::string(at, 'a') + c.piece + std::string(length - at, 'b');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << debug_literal(text);
      }
    }
  }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space("  key \t\n"), "key");
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80key\xE2\x80\x89"), "key");  // NBSP, ideographic, thin space
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bkey"), "\xE2\x80\x8Bkey");          // zero-width space is not White_Space
  EXPECT_EQ(trim_white_space(" a b "), "a b");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

TEST(Text, TrimWithControlsAlsoRemovesWhatDrawsNothing) {
  using namespace std::string_literals;
  EXPECT_EQ(trim_white_space_and_controls("\0\x1b \tkey\x7f\xC2\x85\0"s), "key");
  EXPECT_EQ(trim_white_space_and_controls("\0a\0b\0"s), "a\0b"s) << "only the ends";
  EXPECT_EQ(trim_white_space_and_controls("\0\0\0"s), "");
  EXPECT_EQ(trim_white_space_and_controls("\xE2\x80\x8Bkey"), "\xE2\x80\x8Bkey");
}

TEST(Text, EncodeUtf8IsTheInverseOfDecoding) {
  for (std::string text : {"", "plain", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x8C\x85", "\x7f\xC2\x80\xEF\xBF\xBF"})
    EXPECT_EQ(encode_utf8(decode_utf8_lossy(text)), text) << debug_literal(text);
  EXPECT_EQ(encode_utf8(U"\xD800"), "\xEF\xBF\xBD") << "a lone surrogate is no character";
}

TEST(Encoding, Base64BothAlphabets) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
}

TEST(Encoding, Sha256AndPkceChallenge) {
  // The PKCE example pair of RFC 7636, appendix B.
  auto digest = sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Encoding, PercentEncodeKeepsOnlyUnreserved) {
  EXPECT_EQ(percent_encode("http://127.0.0.1:19789/callback"), "http%3A%2F%2F127.0.0.1%3A19789%2Fcallback");
  EXPECT_EQ(percent_encode("tweet.read users.read"), "tweet.read%20users.read");
  EXPECT_EQ(percent_encode("a-b_c~d"), "a-b_c~d");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace pixorra::util
