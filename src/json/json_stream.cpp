#include "json/json_stream.h"

#include <array>

#include "util/text.h"

namespace pixorra::json {
namespace {

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::array<unsigned char, 3> kByteOrderMark = {0xEF, 0xBB, 0xBF};

}  // namespace

bool JsonStream::feed(std::string_view piece) {
  std::size_t at = 0;
  while (at < piece.size() && state_ != State::Failed) {
    position_ = fed_ + at;
    if (state_ == State::String) {
      at = step_string(piece, at);
    } else {
      at = step_structure(piece, at);
    }
  }
  fed_ += piece.size();
  return state_ != State::Failed;
}

bool JsonStream::finish() {
  position_ = fed_;
  if (state_ == State::Number && !end_number()) return false;
  if (state_ == State::Failed) return false;
  if (state_ != State::Done) return fail_at(any_value_ ? "the text ends inside the value" : "there is no value");
  return true;
}

bool JsonStream::fail_at(std::string_view what) {
  error_ = std::string(what) + " at byte " + std::to_string(position_);
  state_ = State::Failed;
  return false;
}

bool JsonStream::stopped(bool went_on) {
  if (!went_on) state_ = State::Failed;
  return went_on;
}

bool JsonStream::value_done() {
  state_ = open_.empty() ? State::Done : State::CommaOrEnd;
  return true;
}

bool JsonStream::begin_value(unsigned char c) {
  any_value_ = true;
  switch (c) {
    case '{':
    case '[':
      if (open_.size() >= kMaxDepth) return fail_at("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
      open_.push_back(c == '{' ? 'o' : 'a');
      state_ = c == '{' ? State::KeyOrEnd : State::ValueOrEnd;
      return stopped(c == '{' ? events_.begin_object() : events_.begin_array());
    case '"':
      key_ = false;
      state_ = State::String;
      return stopped(events_.begin_string(false));
    case '-': number_ = NumberPart::Minus; break;
    case '0': number_ = NumberPart::Zero; break;
    case 't': literal_ = "true"; break;
    case 'f': literal_ = "false"; break;
    case 'n': literal_ = "null"; break;
    default:
      if (c < '1' || c > '9') return fail_at("a value cannot start here");
      number_ = NumberPart::Integer;
  }
  if (c == 't' || c == 'f' || c == 'n') {
    literal_at_ = 1;
    state_ = State::Literal;
  } else {
    state_ = State::Number;
  }
  return true;
}

bool JsonStream::end_number() {
  if (number_ != NumberPart::Zero && number_ != NumberPart::Integer && number_ != NumberPart::Fraction &&
      number_ != NumberPart::ExponentDigits)
    return fail_at("the number is cut short");
  return stopped(events_.scalar(ScalarKind::Number)) && value_done();
}

bool JsonStream::step_number(unsigned char c) {
  const bool digit = is_digit(c);
  const bool exponent = c == 'e' || c == 'E';
  switch (number_) {
    case NumberPart::Minus:
      if (c == '0')
        number_ = NumberPart::Zero;
      else if (digit)
        number_ = NumberPart::Integer;
      else
        return false;
      return true;
    case NumberPart::Zero:
    case NumberPart::Integer:
      if (digit && number_ == NumberPart::Integer) return true;
      if (c == '.')
        number_ = NumberPart::Point;
      else if (exponent)
        number_ = NumberPart::Exponent;
      else
        return false;
      return true;
    case NumberPart::Point:
      if (!digit) return false;
      number_ = NumberPart::Fraction;
      return true;
    case NumberPart::Fraction:
      if (digit) return true;
      if (!exponent) return false;
      number_ = NumberPart::Exponent;
      return true;
    case NumberPart::Exponent:
      if (c == '+' || c == '-')
        number_ = NumberPart::ExponentSign;
      else if (digit)
        number_ = NumberPart::ExponentDigits;
      else
        return false;
      return true;
    case NumberPart::ExponentSign:
      if (!digit) return false;
      number_ = NumberPart::ExponentDigits;
      return true;
    case NumberPart::ExponentDigits: return digit;
  }
  return false;
}

bool JsonStream::emit_code_point(std::uint32_t code) {
  const std::string text = util::encode_utf8(std::u32string(1, static_cast<char32_t>(code)));
  return stopped(events_.string_piece(text));
}

bool JsonStream::step_escape(unsigned char c) {
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u':
      hex_digits_ = 0;
      hex_value_ = 0;
      state_ = State::Hex;
      return true;
    default: return fail_at("an unknown escape in a string");
  }
  state_ = State::String;
  return stopped(events_.string_piece(std::string_view(&plain, 1)));
}

std::size_t JsonStream::step_structure(std::string_view piece, std::size_t at) {
  const auto c = static_cast<unsigned char>(piece[at]);
  switch (state_) {
    case State::Escape: step_escape(c); return at + 1;
    case State::Hex: {
      const int digit = hex_value(c);
      if (digit < 0) return fail_at("\\u needs four hexadecimal digits"), at + 1;
      hex_value_ = hex_value_ << 4 | static_cast<std::uint32_t>(digit);
      if (++hex_digits_ < 4) return at + 1;
      const std::uint32_t unit = hex_value_;
      if (high_surrogate_ != 0) {
        if (unit < 0xDC00 || unit > 0xDFFF) return fail_at("a high surrogate without its low one"), at + 1;
        const std::uint32_t code = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00);
        high_surrogate_ = 0;
        state_ = State::String;
        emit_code_point(code);
      } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_surrogate_ = unit;
        state_ = State::LowSurrogate;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        fail_at("a low surrogate without its high one");
      } else {
        state_ = State::String;
        emit_code_point(unit);
      }
      return at + 1;
    }
    case State::LowSurrogate:
    case State::LowSurrogateU:
      if (c != (state_ == State::LowSurrogate ? '\\' : 'u'))
        return fail_at("a high surrogate without its low one"), at + 1;
      if (state_ == State::LowSurrogateU) {
        hex_digits_ = 0;
        hex_value_ = 0;
      }
      state_ = state_ == State::LowSurrogate ? State::LowSurrogateU : State::Hex;
      return at + 1;
    case State::Number:
      if (step_number(c)) return at + 1;
      end_number();
      return at;  // the byte after the number is read in the state it left
    case State::Literal:
      if (c != static_cast<unsigned char>(literal_[literal_at_])) return fail_at("an unknown word"), at + 1;
      if (++literal_at_ == literal_.size()) {
        if (stopped(events_.scalar(literal_ == "null" ? ScalarKind::Null : ScalarKind::Boolean))) value_done();
      }
      return at + 1;
    default: break;
  }

  // A byte order mark may open the text.
  if (bom_ < kByteOrderMark.size() && position_ == bom_) {
    if (c == kByteOrderMark[bom_]) return ++bom_, at + 1;
    if (bom_ > 0) return fail_at("an incomplete byte order mark"), at + 1;
    bom_ = kByteOrderMark.size();
  }
  if (is_blank(c)) return at + 1;
  switch (state_) {
    case State::Value: begin_value(c); break;
    case State::ValueOrEnd:
    case State::KeyOrEnd:
    case State::CommaOrEnd: {
      const bool object = open_.back() == 'o';
      if (c == (object ? '}' : ']')) {
        open_.pop_back();
        if (stopped(events_.end_container())) value_done();
      } else if (state_ == State::ValueOrEnd) {
        begin_value(c);
      } else if (state_ == State::CommaOrEnd && c == ',') {
        state_ = object ? State::Key : State::Value;
      } else if (state_ == State::KeyOrEnd && c == '"') {
        key_ = true;
        state_ = State::String;
        stopped(events_.begin_string(true));
      } else {
        fail_at(object ? "expected \",\" or \"}\"" : "expected \",\" or \"]\"");
      }
      break;
    }
    case State::Key:
      if (c != '"') return fail_at("expected a name"), at + 1;
      key_ = true;
      state_ = State::String;
      stopped(events_.begin_string(true));
      break;
    case State::Colon:
      if (c != ':') return fail_at("expected \":\""), at + 1;
      state_ = State::Value;
      break;
    default: fail_at("something follows the value");
  }
  return at + 1;
}

std::size_t JsonStream::step_string(std::string_view piece, std::size_t at) {
  const std::size_t start = at;
  while (at < piece.size()) {
    if (utf8_due_ == 0) at = util::find_json_special(piece, at);
    if (at == piece.size()) break;
    const auto c = static_cast<unsigned char>(piece[at]);
    if (utf8_due_ > 0) {
      if (c < utf8_low_ || c > utf8_high_) break;
      --utf8_due_;
      utf8_low_ = 0x80;
      utf8_high_ = 0xBF;
      ++at;
      continue;
    }
    if (c < 0xC2 || c > 0xF4) break;  // '"', '\\', a control character, or no lead byte
    utf8_due_ = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (c == 0xE0) utf8_low_ = 0xA0;   // no overlong forms
    if (c == 0xED) utf8_high_ = 0x9F;  // no surrogates
    if (c == 0xF0) utf8_low_ = 0x90;   // no overlong forms
    if (c == 0xF4) utf8_high_ = 0x8F;  // nothing past U+10FFFF
    ++at;
  }
  if (at > start && !stopped(events_.string_piece(piece.substr(start, at - start)))) return piece.size();
  if (at == piece.size()) return at;

  position_ = fed_ + at;
  const auto c = static_cast<unsigned char>(piece[at]);
  if (utf8_due_ > 0 || c >= 0x80) {
    fail_at("invalid UTF-8 in a string");
  } else if (c == '"') {
    if (stopped(events_.end_string())) {
      if (key_) {
        state_ = State::Colon;
      } else {
        value_done();
      }
    }
  } else if (c == '\\') {
    state_ = State::Escape;
  } else {
    fail_at("a control character in a string");
  }
  return at + 1;
}

}  // namespace pixorra::json
