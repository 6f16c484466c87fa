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

// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// A Rust-style debug literal: the text in double quotes with the usual escapes.
std::string debug_literal(std::string_view text);

// Removes leading and trailing characters of the Unicode White_Space property.
std::string_view trim_white_space(std::string_view text);

}  // namespace pixorra::util
