#include "util/text.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

namespace pixorra::util {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes are judged eight at a time: each test below sets the high bit of the
// lowest byte it holds for (and perhaps of bytes above it, never below), so on
// a little-endian machine the lowest bit set names the first byte that
// matters. Elsewhere the bytes are judged one by one.
constexpr bool kWordScan = std::endian::native == std::endian::little;
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

constexpr std::uint64_t bytes_below(std::uint64_t word, std::uint8_t limit) {
  return (word - kOnes * limit) & ~word & kHighBits;
}

constexpr std::uint64_t bytes_equal(std::uint64_t word, char value) {
  return bytes_below(word ^ (kOnes * static_cast<std::uint8_t>(value)), 1);
}

std::uint64_t load_word(std::string_view s, std::size_t i) {
  std::uint64_t word;
  std::memcpy(&word, s.data() + i, sizeof word);
  return word;
}

// The index of the first byte whose high bit is set in `marks`, a word loaded at `i`.
std::size_t first_marked(std::size_t i, std::uint64_t marks) {
  return i + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

// The first byte at or after `i` that is not ASCII; s.size() when none.
std::size_t find_non_ascii(std::string_view s, std::size_t i) {
  for (; kWordScan && i + 8 <= s.size(); i += 8) {
    if (auto marks = load_word(s, i) & kHighBits) return first_marked(i, marks);
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

int utf8_sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return -k;
  }
  return need + 1;
}

namespace {

std::optional<char32_t> decode_at(std::string_view s, std::size_t i, int len) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  switch (len) {
    case 1: return b(i);
    case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    case 4: return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
  return std::nullopt;
}

// Calls visit(start, length) for each sequence in turn: a valid one with its
// length, a maximal invalid subpart with its length negated.
template <typename Visit>
void for_each_sequence(std::string_view bytes, Visit visit) {
  for (std::size_t i = 0; i < bytes.size();) {
    int len = utf8_sequence_length(bytes, i);
    visit(i, len);
    i += static_cast<std::size_t>(len > 0 ? len : -len);
  }
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_sequence(bytes, [&](std::size_t i, int len) {
    if (len > 0)
      out.append(bytes.substr(i, static_cast<std::size_t>(len)));
    else
      out.append(kReplacement);
  });
  return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for_each_sequence(bytes,
                    [&](std::size_t i, int len) { out.push_back(len > 0 ? *decode_at(bytes, i, len) : U'\uFFFD'); });
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  // Runs of ASCII, most of every stored text, are passed over in words.
  for (std::size_t i = find_non_ascii(bytes, 0); i < bytes.size(); i = find_non_ascii(bytes, i)) {
    int len = utf8_sequence_length(bytes, i);
    if (len < 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::size_t find_json_special(std::string_view bytes, std::size_t from) {
  std::size_t i = from;
  for (; kWordScan && i + 8 <= bytes.size(); i += 8) {
    auto word = load_word(bytes, i);
    if (auto marks = (word & kHighBits) | bytes_below(word, 0x20) | bytes_equal(word, '"') | bytes_equal(word, '\\'))
      return first_marked(i, marks);
  }
  for (; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return i;
  }
  return i;
}

std::string path_to_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

namespace {

// Removes leading and trailing code points for which `drop` holds.
std::string_view trim_code_points(std::string_view text, bool (*drop)(char32_t)) {
  // Walk valid sequences forward; invalid bytes are never dropped.
  std::size_t begin = 0, end = 0, i = 0;
  bool seen_content = false;
  while (i < text.size()) {
    int len = utf8_sequence_length(text, i);
    std::size_t step = static_cast<std::size_t>(len > 0 ? len : -len);
    bool space = len > 0 && drop(*decode_at(text, i, len));
    if (!space) {
      if (!seen_content) begin = i;
      seen_content = true;
      end = i + step;
    }
    i += step;
  }
  if (!seen_content) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  return trim_code_points(text, is_white_space);
}

std::string_view trim_white_space_and_controls(std::string_view text) {
  return trim_code_points(text, [](char32_t c) { return is_white_space(c) || is_control(c); });
}

}  // namespace pixorra::util
