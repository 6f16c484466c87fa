#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pixorra::util {

// Text with every invalid UTF-8 sequence replaced by U+FFFD (one replacement per
// maximal invalid subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// A path as text for the page or the vault database.
std::string path_to_text(const std::filesystem::path& path);

// The code points of UTF-8 text, each invalid sequence read as U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);

// Code points as UTF-8 (a surrogate or a value past U+10FFFF as U+FFFD).
std::string encode_utf8(std::u32string_view text);

// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The length of the valid UTF-8 sequence that starts at `at`, or, when it is
// invalid, the length of its maximal invalid subpart (at least 1) negated.
int utf8_sequence_length(std::string_view bytes, std::size_t at);

// The first byte at or after `from` that a JSON string cannot hold as it
// stands or that starts a multi-byte sequence: below 0x20, '"', '\\' or 0x80
// and above; bytes.size() when there is none. Plain bytes are passed over a
// machine word at a time.
std::size_t find_json_special(std::string_view bytes, std::size_t from);

// Removes leading and trailing characters of the Unicode White_Space property.
std::string_view trim_white_space(std::string_view text);

// Whether `c` has the Unicode White_Space property (line and paragraph
// separators included).
bool is_white_space(char32_t c);

// Whether `c` is a control character: C0 (tab and line breaks included), DEL or C1.
bool is_control(char32_t c);

// Removes leading and trailing white space and control characters, which
// draw nothing.
std::string_view trim_white_space_and_controls(std::string_view text);

}  // namespace pixorra::util
