// Feeds arbitrary bytes to the images-answer reader in many chunkings and holds
// it to the same answer read from the library parser's document: the same
// images (the bytes as the one-piece Base64 decoder gives them), or the same
// error; a text the library refuses it refuses too. Neither its images nor its
// error depend on where the pieces end.
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.h"
#include "grok/image_answer.h"
#include "json/json.h"
#include "support/image_answer_reading.h"
#include "util/encoding.h"

namespace {

using pixorra::json::Json;
using pixorra::testing::ReadImage;
using Answer = std::expected<std::vector<ReadImage>, std::string>;

// Small, so that inputs reach it: "1 KiB" in its error.
constexpr std::uint64_t kMaxImageBytes = 1024;
constexpr std::string_view kDecoding = "HTTP error: error decoding response body: ";

std::string kind_of(const Json& value) {
  if (value.is_object()) return "map";
  if (value.is_array()) return "sequence";
  if (value.is_string()) return "string";
  if (value.is_boolean()) return "boolean";
  return value.is_null() ? "null" : "number";
}

std::unexpected<std::string> decode_failure(const std::string& reason) {
  return std::unexpected(std::string(kDecoding) + reason);
}

std::unexpected<std::string> wrong_type(const Json& value, std::string_view expected) {
  return decode_failure("invalid type: " + kind_of(value) + ", expected " + std::string(expected));
}

// An entry's "b64_json" text as the reader should keep it, checked against the one-piece decoder.
std::expected<void, std::string> read_bytes(const std::string& text, ReadImage& image) {
  pixorra::util::Base64Decoder decoder;
  std::string bytes;
  decoder.feed(text, bytes);
  if (bytes.size() > kMaxImageBytes)
    return std::unexpected("HTTP error: an image in the answer is larger than the limit of 1 KiB");
  if (decoder.finish()) {
    image.bytes = std::move(bytes);
  } else {
    image.fault = decoder.fault();
  }
  const auto once = pixorra::util::base64_decode(text);
  pixorra::fuzz::require(once ? image.bytes == *once : image.fault == once.error(),
                         "the Base64 decoder in one piece decodes otherwise than the whole");
  return {};
}

// The images of an answer the library parsed, its members read in order as the reader reads them.
Answer expected_images(const Json& answer) {
  if (!answer.is_object()) return wrong_type(answer, "struct ImagesResponse");
  bool data_seen = false;
  std::vector<ReadImage> images;
  for (const auto& [name, data] : answer.items()) {
    if (name != "data") continue;
    if (std::exchange(data_seen, true)) return decode_failure("duplicate field `data`");
    if (!data.is_array()) return wrong_type(data, "a sequence");
    for (const Json& entry : data) {
      if (!entry.is_object()) return wrong_type(entry, "struct ImageData");
      ReadImage image;
      bool url_seen = false, bytes_seen = false;
      for (const auto& [key, member] : entry.items()) {
        if (key != "url" && key != "b64_json") continue;
        if (std::exchange(key == "url" ? url_seen : bytes_seen, true))
          return decode_failure("duplicate field `" + key + "`");
        if (member.is_null()) continue;
        if (!member.is_string()) return wrong_type(member, "a string");
        const auto& text = member.get_ref<const std::string&>();
        if (key == "b64_json") {
          if (auto read = read_bytes(text, image); !read) return std::unexpected(read.error());
        } else if (text.size() > pixorra::grok::kMaxImageAddressBytes) {
          return std::unexpected("HTTP error: an image address in the answer is longer than 64 KiB");
        } else {
          image.url = text;
        }
      }
      if (!image.url && !image.bytes && !image.fault) continue;
      if (images.size() == pixorra::grok::kMaxAnsweredImages)
        return std::unexpected("HTTP error: the answer holds more than 64 images");
      images.push_back(std::move(image));
    }
  }
  if (!data_seen) return decode_failure("missing field `data`");
  return images;
}

}  // namespace

void pixorra::fuzz::fuzz_one(std::string_view input) {
  const Answer whole = testing::read_image_answer(input, {}, kMaxImageBytes);
  const auto parsed = json::parse_keep_duplicates(input);
  if (parsed) {
    require(whole == expected_images(*parsed), "the answer is not the one the library's document holds");
  } else {
    require(!whole || is_number_overflow(parsed.error()), "read a text the library refuses");
  }
  for_each_chunking(input.size(), [&](std::span<const std::size_t> cuts) {
    require(testing::read_image_answer(input, cuts, kMaxImageBytes) == whole, "another chunking reads otherwise");
  });
}
