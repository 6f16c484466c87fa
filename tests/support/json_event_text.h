#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/json_stream.h"

namespace pixorra::testing {

// What a JsonStream meets, written as a short text that tells every event
// apart: { and [ open, ) closes, k<n>:<text> a name and s<n>:<text> a string
// (n its length in bytes, the pieces joined), N a number, B true or false, Z
// null. A handler that answers false after `stop_after` events.
class JsonEventText final : public json::JsonEvents {
 public:
  explicit JsonEventText(std::size_t stop_after = SIZE_MAX) : stop_after_(stop_after) {}

  const std::string& text() const { return text_; }
  // The events taken, pieces of strings not counted.
  std::size_t count() const { return count_; }

  bool begin_object() override { return mark("{"); }
  bool begin_array() override { return mark("["); }
  bool end_container() override { return mark(")"); }
  bool begin_string(bool key) override;
  bool string_piece(std::string_view piece) override;
  bool end_string() override;
  bool scalar(json::ScalarKind kind) override;

 private:
  bool mark(std::string_view what);

  std::size_t stop_after_;
  std::size_t count_ = 0;
  bool key_ = false;
  std::string string_;
  std::string text_;
};

// The same text for a value the library's parser read.
std::string json_event_text(const json::Json& value);

// What a JsonStream makes of `text` fed in pieces that end at `cuts` (ascending
// offsets): its events, or its error when it refused the text.
std::expected<std::string, std::string> stream_events(std::string_view text, std::span<const std::size_t> cuts);

// Offsets that cut `text` into pieces of `piece` bytes.
std::vector<std::size_t> cuts_every(std::size_t size, std::size_t piece);

}  // namespace pixorra::testing
