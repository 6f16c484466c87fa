#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"

namespace pixorra::json {

enum class ScalarKind { Null, Boolean, Number };

// What a JsonStream meets, in document order. Each answers false to stop the
// reading there.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool begin_object() = 0;
  virtual bool begin_array() = 0;
  // The end of the innermost open object or array.
  virtual bool end_container() = 0;
  // A string comes as its text in pieces (UTF-8, escapes resolved) between
  // begin and end; `key` for an object member's name.
  virtual bool begin_string(bool key) = 0;
  virtual bool string_piece(std::string_view text) = 0;
  virtual bool end_string() = 0;
  virtual bool scalar(ScalarKind kind) = 0;
};

// Reads JSON text as it arrives, piece by piece, and holds none of it: a
// string of any length reaches the handler in pieces. Refuses what a strict
// parser refuses (invalid UTF-8, control characters and lone surrogates in
// strings, anything after the one value; a leading byte order mark is skipped)
// and nesting deeper than kMaxDepth. Numbers are checked for their form only.
class JsonStream {
 public:
  explicit JsonStream(JsonEvents& events) : events_(events) {}

  // Reads the next piece; false once the text cannot be JSON or the handler
  // stopped. Nothing more is read after that.
  bool feed(std::string_view piece);
  // The text ended: whether it held exactly one whole value.
  bool finish();
  // Why the text is not JSON ("... at byte N"); empty while it may be, and
  // when the handler stopped the reading.
  const std::string& error() const { return error_; }

 private:
  enum class State : std::uint8_t {
    Value,          // a value is next
    ValueOrEnd,     // just after "[": a value or "]"
    KeyOrEnd,       // just after "{": a name or "}"
    Key,            // after "," in an object
    Colon,          // after a name
    CommaOrEnd,     // after a value in an object or array
    Done,           // after the top value: white space only
    String,         // inside a string
    Escape,         // after "\" in a string
    Hex,            // reading the four digits of "\u"
    LowSurrogate,   // after a high surrogate: "\" of the low one is next
    LowSurrogateU,  // ... then its "u"
    Number,         // inside a number
    Literal,        // inside true, false or null
    Failed,
  };
  // Where a number is in its grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  enum class NumberPart : std::uint8_t {
    Minus,
    Zero,
    Integer,
    Point,
    Fraction,
    Exponent,
    ExponentSign,
    ExponentDigits
  };

  // Each step reads from `piece` at `at` and answers where it left off.
  std::size_t step_structure(std::string_view piece, std::size_t at);
  std::size_t step_string(std::string_view piece, std::size_t at);
  bool step_escape(unsigned char c);
  bool step_number(unsigned char c);  // false: `c` is not part of the number
  bool begin_value(unsigned char c);
  bool value_done();
  bool end_number();
  bool emit_code_point(std::uint32_t code);
  bool fail_at(std::string_view what);
  bool stopped(bool went_on);

  JsonEvents& events_;
  State state_ = State::Value;
  std::string open_;            // 'o' or 'a' for each open container, innermost last
  std::uint64_t fed_ = 0;       // bytes of the pieces before this one
  std::uint64_t position_ = 0;  // of the byte being read, for the error
  std::size_t bom_ = 0;         // bytes of a leading byte order mark seen
  bool any_value_ = false;
  bool key_ = false;  // the string being read is a name
  // UTF-8 inside a string: continuation bytes still due, and the range the next one must lie in.
  int utf8_due_ = 0;
  unsigned char utf8_low_ = 0x80, utf8_high_ = 0xBF;
  int hex_digits_ = 0;
  std::uint32_t hex_value_ = 0;
  std::uint32_t high_surrogate_ = 0;
  NumberPart number_ = NumberPart::Minus;
  std::string_view literal_;
  std::size_t literal_at_ = 0;
  std::string error_;
};

}  // namespace pixorra::json
