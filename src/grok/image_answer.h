#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "json/json_stream.h"
#include "util/encoding.h"

namespace pixorra::grok {

// No address of an image comes near this; addresses are held in memory.
inline constexpr std::size_t kMaxImageAddressBytes = 64 * 1024;
// An answer brings at most eight images (the most asked for); far more is no
// real answer, and each image is held in a record until it is stored.
inline constexpr std::size_t kMaxAnsweredImages = 64;

// One image of an images answer, as read: an entry with "url" or "b64_json".
struct AnsweredImage {
  std::optional<std::string> url;
  // The entry's "b64_json": where its decoded bytes lie in the spool, or why
  // its text does not decode.
  struct Bytes {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::optional<std::string> fault;
  };
  std::optional<Bytes> bytes;
};

// Reads an images answer ({"data":[{"url":…,"b64_json":…},…]}) as it arrives
// and holds none of it: the Base64 text of each image is decoded into `spool`
// (a file open for writing, at its start) as it comes in. Members are matched
// as the record readers match them: others are skipped, one given twice is
// refused. Not JSON, not that shape, an image past `max_image_bytes` decoded
// or more than kMaxAnsweredImages images end the reading with an Http error.
class ImageAnswerReader final : private json::JsonEvents {
 public:
  ImageAnswerReader(int spool, std::uint64_t max_image_bytes);

  // The next piece of the answer; false once it cannot be read (see failure()).
  // Never throws: it runs inside the transfer.
  bool feed(std::string_view piece) noexcept;
  // The answer ended: its images in order (entries with neither skipped).
  Result<std::vector<AnsweredImage>> finish();
  // Why the reading stopped, once it has.
  const std::optional<AppError>& failure() const { return failure_; }

 private:
  // The container the reader is in, outside skipped values.
  enum class Where : std::uint8_t { Top, Root, Data, Entry };
  // What the value being read is.
  enum class Slot : std::uint8_t { None, Data, Url, Bytes, Skipped };
  // Where a string's text goes.
  enum class Text : std::uint8_t { Discard, Name, Url, Bytes };

  bool begin_object() override;
  bool begin_array() override;
  bool end_container() override;
  bool begin_string(bool key) override;
  bool string_piece(std::string_view text) override;
  bool end_string() override;
  bool scalar(json::ScalarKind kind) override;

  bool refuse(AppError error);
  bool wrong_type(std::string_view found, std::string_view expected);
  bool write_spool();
  bool end_entry();

  int spool_;
  std::uint64_t max_image_bytes_;
  json::JsonStream stream_{*this};
  Where where_ = Where::Top;
  Slot slot_ = Slot::None;
  Text text_ = Text::Discard;
  std::size_t skip_depth_ = 0;  // containers open inside a skipped value
  bool data_seen_ = false;
  bool url_seen_ = false, bytes_seen_ = false;
  std::string name_;  // of the member being read, as far as names we know go
  AnsweredImage entry_;
  std::vector<AnsweredImage> images_;
  util::Base64Decoder decoder_;
  std::string decoded_;  // waiting to be written to the spool
  std::uint64_t spooled_ = 0;
  std::optional<AppError> failure_;
};

}  // namespace pixorra::grok
