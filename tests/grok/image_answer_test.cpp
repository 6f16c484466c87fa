/*
 * Feeds JSON answers, cut into pieces of a chosen size, to the reader of image answers and
 * compares the outcome: a list of images, or the display text of one error. The tests go through
 * read_answer, which hands the cut positions and a limit on decoded image size to the support
 * code. A badly encoded image is reported inside the list and leaves its neighbours readable,
 * while a malformed answer or an exceeded bound ends the whole read with an error.
 */
#include "grok/image_answer.h"

#include <gtest/gtest.h>

#include "support/image_answer_reading.h"
#include "support/json_event_text.h"
#include "util/encoding.h"

namespace pixorra::grok {
namespace {

using testing::ReadImage;

// Reads `answer` fed in pieces of `piece` bytes: its images, or the error's display text.
std::expected<std::vector<ReadImage>, std::string> read_answer(std::string_view answer, std::size_t piece,
                                                               std::uint64_t max_image_bytes = 1 << 20) {
  // A piece as long as the answer hands it over uncut. The default limit of 1 MiB leaves room for
  // the largest image read under it, 300,000 bytes.
  return testing::read_image_answer(answer, testing::cuts_every(answer.size(), piece), max_image_bytes);
}

TEST(ImageAnswerReaderTest, ReadsTheImagesInAnyPieces) {
  struct Case {
    std::string name, answer;
    // An expected image lists its address, its decoded bytes and its decoding fault, in that
    // order; nullopt marks a part that is absent.
    std::vector<ReadImage> images;
  };
  using namespace std::string_literals;
  // The `s` suffix keeps the NUL byte: built from a plain literal, the string would stop there and
  // lose the last two of its ten bytes.
  const std::string png = "\x89PNG\r\n\x1a\n\0\xff"s, big(300'000, '\x5a');
  // The first answer also holds members to skip, among them a nested `data` under `usage`, which
  // must not be taken for the image list. Its middle entry has two nulls and yields no image, so
  // three entries give two images. In the fault case '!' is byte 33 and stands at offset 4 of
  // "Zm9v!"; the good image before the two faulty ones is still returned.
  const std::vector<Case> cases = {
      {"both, neither, an address",
       R"({"created":1,"data":[{"b64_json":")" + util::base64_encode(png) +
           R"(","url":"https:\/\/cdn.test\/a.png","revised_prompt":"a \"cat\""},{"url":null,"b64_json":null},)"
           R"({"mime_type":"image/png","url":"https://cdn.test/b.png"}],"usage":{"data":[1,{"data":2}]}})",
       {{"https://cdn.test/a.png", png, std::nullopt}, {"https://cdn.test/b.png", std::nullopt, std::nullopt}}},
      {"names and Base64 written with escapes",
       R"({"dat\u0061":[{"b64_\u006Ason":"QUJ\u0044\/\/\/\/"}]})",
       {{std::nullopt, util::base64_decode("QUJD////").value(), std::nullopt}}},
      {"an image over many pieces",
       R"({"data":[{"b64_json":")" + util::base64_encode(big) + R"("}]})",
       {{std::nullopt, big, std::nullopt}}},
      {"a fault is the image's own",
       R"({"data":[{"b64_json":"QUJD"},{"b64_json":"abc"},{"b64_json":"Zm9v!"}]})",
       {{std::nullopt, "ABC", std::nullopt},
        {std::nullopt, std::nullopt, "Invalid padding"},
        {std::nullopt, std::nullopt, "Invalid byte 33, offset 4."}}},
      {"an empty image", R"({"data":[{"b64_json":""}]})", {{std::nullopt, "", std::nullopt}}},
      {"no images", R"({"data":[]})", {}},
  };
  for (const auto& c : cases) {
    // Single bytes split each escape and each Base64 group of four; seven shifts the cuts against
    // those groups, so state carried from piece to piece is tested at changing positions.
    for (std::size_t piece : {c.answer.size(), std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      auto read = read_answer(c.answer, piece);
      ASSERT_TRUE(read) << c.name << ": " << read.error();
      EXPECT_EQ(*read, c.images) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(ImageAnswerReaderTest, RefusesWhatIsNoImagesAnswer) {
  const std::string decoding = "HTTP error: error decoding response body: ";
  struct Case {
    std::string answer, error;
  };
  // The first four bodies are not one complete JSON value: empty, plain text, a second value after
  // the first, and an unclosed list. The rest parse but have the wrong shape. A repeated member is
  // refused even when its second value is null.
  const std::vector<Case> cases = {
      {"", decoding + "the body is not valid JSON"},
      {"quota exceeded", decoding + "the body is not valid JSON"},
      {R"({"data":[{"b64_json":"QUJD"}]} {})", decoding + "the body is not valid JSON"},
      {R"({"data":[{"b64_json":"QUJD"})", decoding + "the body is not valid JSON"},
      {R"({"created":1})", decoding + "missing field `data`"},
      {R"({"data":null})", decoding + "invalid type: null, expected a sequence"},
      {R"({"data":{}})", decoding + "invalid type: map, expected a sequence"},
      {R"({"data":"x"})", decoding + "invalid type: string, expected a sequence"},
      {R"({"data":[1]})", decoding + "invalid type: number, expected struct ImageData"},
      {R"({"data":[["u","QQ=="]]})", decoding + "invalid type: sequence, expected struct ImageData"},
      {R"({"data":[{"url":5}]})", decoding + "invalid type: number, expected a string"},
      {R"({"data":[{"b64_json":{"a":1}}]})", decoding + "invalid type: map, expected a string"},
      {R"([{"data":[]}])", decoding + "invalid type: sequence, expected struct ImagesResponse"},
      {R"({"data":[],"data":[]})", decoding + "duplicate field `data`"},
      {R"({"data":[{"url":"a","url":"b"}]})", decoding + "duplicate field `url`"},
      {R"({"data":[{"b64_json":"QQ==","b64_json":null}]})", decoding + "duplicate field `b64_json`"},
  };
  for (const auto& c : cases) {
    // The empty answer has length 0, so the maximum with 1 keeps the piece size from being zero.
    for (std::size_t piece : {std::max<std::size_t>(c.answer.size(), 1), std::size_t{1}}) {
      auto read = read_answer(c.answer, piece);
      ASSERT_FALSE(read) << c.answer;
      EXPECT_EQ(read.error(), c.error) << c.answer << ", pieces of " << piece;
    }
  }
}

// What an answer may hold is bounded at each point where it would be held or
// written: an image's decoded size, an address's length, the number of images.
TEST(ImageAnswerReaderTest, EndsAtItsBounds) {
  const std::uint64_t max_image = 3000;  // 4000 characters of Base64
  std::string images = R"({"data":[)";
  // The `<=` makes one image more than the limit.
  for (std::size_t i = 0; i <= kMaxAnsweredImages; ++i) images += std::string(i ? "," : "") + R"({"url":"u"})";
  images += "]}";
  std::string at_bounds = R"({"data":[)";
  // Adds one image fewer than the limit; the entry appended after the loop brings the count
  // exactly to it.
  for (std::size_t i = 0; i + 1 < kMaxAnsweredImages; ++i) at_bounds += R"({"url":"u"},)";
  // The last image carries both an address and data at their limits. Four characters of Base64
  // give three bytes, so 4000 of them decode to 3000.
  at_bounds += R"({"b64_json":")" + std::string(4000, 'A') + R"(","url":")" + std::string(kMaxImageAddressBytes, 'u') +
               R"("}]})";
  struct Case {
    std::string name, answer, error;  // no error: read whole
  };
  // 4004 characters decode to 3003 bytes, one Base64 group past the limit.
  const std::vector<Case> cases = {
      {"at every bound", at_bounds, ""},
      {"an image past its bound", R"({"data":[{"b64_json":")" + std::string(4004, 'A') + R"("}]})",
       "HTTP error: an image in the answer is larger than the limit of 3000 bytes"},
      {"an address past its bound", R"({"data":[{"url":")" + std::string(kMaxImageAddressBytes + 1, 'u') + R"("}]})",
       "HTTP error: an image address in the answer is longer than 64 KiB"},
      {"one image too many", images, "HTTP error: the answer holds more than 64 images"},
  };
  for (const auto& c : cases) {
    // Pieces of 512 bytes spread the long values over several pieces, so a bound must hold for the
    // running total and not just within one piece.
    auto read = read_answer(c.answer, 512, max_image);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.name << ": " << read.error();
      ASSERT_EQ(read->size(), kMaxAnsweredImages) << c.name;
      // The last image is the one built at the limits, which shows that nothing was cut short to
      // fit.
      EXPECT_EQ(read->back().bytes->size(), max_image) << c.name;
      EXPECT_EQ(read->back().url->size(), kMaxImageAddressBytes) << c.name;
      continue;
    }
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace pixorra::grok
