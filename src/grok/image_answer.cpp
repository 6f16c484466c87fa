#include "grok/image_answer.h"

#include <utility>

#include "error/conversions.h"
#include "http/response.h"
#include "storage/unique_fd.h"

namespace pixorra::grok {
namespace {

// Decoded bytes are written to the spool in pieces of about this size.
constexpr std::size_t kSpoolPiece = 256 * 1024;
// Longer names are none of the names read here.
constexpr std::size_t kLongestName = 16;

std::string describe_size(std::uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string_view kind_name(json::ScalarKind kind) {
  switch (kind) {
    case json::ScalarKind::Null: return "null";
    case json::ScalarKind::Boolean: return "boolean";
    case json::ScalarKind::Number: return "number";
  }
  return "value";
}

}  // namespace

ImageAnswerReader::ImageAnswerReader(int spool, std::uint64_t max_image_bytes)
    : spool_(spool), max_image_bytes_(max_image_bytes) {}

bool ImageAnswerReader::feed(std::string_view piece) noexcept {
  if (failure_) return false;
  try {
    if (stream_.feed(piece)) return true;
    if (!failure_) failure_ = http::decode_error("the body is not valid JSON");
  } catch (...) {
    failure_ = AppError::http("out of memory while reading the answer");
  }
  return false;
}

Result<std::vector<AnsweredImage>> ImageAnswerReader::finish() {
  if (!failure_ && !stream_.finish() && !failure_) failure_ = http::decode_error("the body is not valid JSON");
  if (failure_) return fail(*failure_);
  if (!data_seen_) return fail(http::decode_error("missing field `data`"));
  return std::move(images_);
}

bool ImageAnswerReader::refuse(AppError error) {
  if (!failure_) failure_ = std::move(error);
  return false;
}

bool ImageAnswerReader::wrong_type(std::string_view found, std::string_view expected) {
  return refuse(http::decode_error("invalid type: " + std::string(found) + ", expected " + std::string(expected)));
}

bool ImageAnswerReader::write_spool() {
  if (const int error = storage::write_all_or_errno(spool_, decoded_); error != 0)
    return refuse(io_error_from_errno(error));
  spooled_ += decoded_.size();
  decoded_.clear();
  return true;
}

bool ImageAnswerReader::begin_object() {
  if (skip_depth_ > 0 || slot_ == Slot::Skipped) return ++skip_depth_, true;
  switch (where_) {
    case Where::Top: where_ = Where::Root; return true;
    case Where::Data:
      where_ = Where::Entry;
      entry_ = {};
      url_seen_ = bytes_seen_ = false;
      return true;
    case Where::Root: return wrong_type("map", "a sequence");
    case Where::Entry: return wrong_type("map", "a string");
  }
  return true;
}

bool ImageAnswerReader::begin_array() {
  if (skip_depth_ > 0 || slot_ == Slot::Skipped) return ++skip_depth_, true;
  switch (where_) {
    case Where::Top: return wrong_type("sequence", "struct ImagesResponse");
    case Where::Data: return wrong_type("sequence", "struct ImageData");
    case Where::Root: where_ = Where::Data; return true;  // the value of "data"
    case Where::Entry: return wrong_type("sequence", "a string");
  }
  return true;
}

bool ImageAnswerReader::end_container() {
  if (skip_depth_ > 0) {
    if (--skip_depth_ == 0) slot_ = Slot::None;
    return true;
  }
  slot_ = Slot::None;
  switch (where_) {
    case Where::Top: return true;
    case Where::Root: where_ = Where::Top; return true;
    case Where::Data: where_ = Where::Root; return true;
    case Where::Entry: where_ = Where::Data; return end_entry();
  }
  return true;
}

bool ImageAnswerReader::end_entry() {
  if (!entry_.url && !entry_.bytes) return true;
  if (images_.size() == kMaxAnsweredImages)
    return refuse(AppError::http("the answer holds more than " + std::to_string(kMaxAnsweredImages) + " images"));
  images_.push_back(std::move(entry_));
  return true;
}

bool ImageAnswerReader::begin_string(bool key) {
  text_ = Text::Discard;
  if (skip_depth_ > 0) return true;
  if (key) {
    name_.clear();
    text_ = Text::Name;
    return true;
  }
  switch (where_) {
    case Where::Top: return wrong_type("string", "struct ImagesResponse");
    case Where::Data: return wrong_type("string", "struct ImageData");
    case Where::Root:
      if (slot_ == Slot::Data) return wrong_type("string", "a sequence");
      return true;
    case Where::Entry:
      if (slot_ == Slot::Url) {
        entry_.url.emplace();
        text_ = Text::Url;
      } else if (slot_ == Slot::Bytes) {
        entry_.bytes = AnsweredImage::Bytes{spooled_ + decoded_.size(), 0, std::nullopt};
        decoder_ = util::Base64Decoder();
        text_ = Text::Bytes;
      }
      return true;
  }
  return true;
}

bool ImageAnswerReader::string_piece(std::string_view text) {
  switch (text_) {
    case Text::Discard: return true;
    case Text::Name:
      // A name longer than any read here matches none of them.
      if (name_.size() <= kLongestName) name_.append(text.substr(0, kLongestName + 1 - name_.size()));
      return true;
    case Text::Url:
      if (entry_.url->size() + text.size() > kMaxImageAddressBytes)
        return refuse(
            AppError::http("an image address in the answer is longer than " + describe_size(kMaxImageAddressBytes)));
      entry_.url->append(text);
      return true;
    case Text::Bytes:
      if (!decoder_.fault().empty()) return true;  // the image fails at its turn
      decoder_.feed(text, decoded_);
      if (spooled_ + decoded_.size() - entry_.bytes->offset > max_image_bytes_)
        return refuse(
            AppError::http("an image in the answer is larger than the limit of " + describe_size(max_image_bytes_)));
      return decoded_.size() < kSpoolPiece || write_spool();
  }
  return true;
}

bool ImageAnswerReader::end_string() {
  const Text text = std::exchange(text_, Text::Discard);
  if (skip_depth_ > 0) return true;
  if (text != Text::Name) {
    if (text == Text::Bytes) {
      if (!decoder_.finish()) entry_.bytes->fault = decoder_.fault();
      if (!write_spool()) return false;
      entry_.bytes->size = spooled_ - entry_.bytes->offset;
    }
    slot_ = Slot::None;
    return true;
  }
  // Names are matched exactly; one given twice is refused, as the record readers do.
  const auto take = [&](bool& seen, Slot slot) {
    if (seen) return refuse(http::decode_error("duplicate field `" + name_ + "`"));
    seen = true;
    slot_ = slot;
    return true;
  };
  slot_ = Slot::Skipped;
  if (where_ == Where::Root && name_ == "data") return take(data_seen_, Slot::Data);
  if (where_ == Where::Entry && name_ == "url") return take(url_seen_, Slot::Url);
  if (where_ == Where::Entry && name_ == "b64_json") return take(bytes_seen_, Slot::Bytes);
  return true;
}

bool ImageAnswerReader::scalar(json::ScalarKind kind) {
  if (skip_depth_ > 0) return true;
  const Slot slot = std::exchange(slot_, Slot::None);
  switch (where_) {
    case Where::Top: return wrong_type(kind_name(kind), "struct ImagesResponse");
    case Where::Data: return wrong_type(kind_name(kind), "struct ImageData");
    case Where::Root:
      if (slot == Slot::Data) return wrong_type(kind_name(kind), "a sequence");
      return true;
    case Where::Entry:
      // null: the member is absent.
      if ((slot == Slot::Url || slot == Slot::Bytes) && kind != json::ScalarKind::Null)
        return wrong_type(kind_name(kind), "a string");
      return true;
  }
  return true;
}

}  // namespace pixorra::grok
