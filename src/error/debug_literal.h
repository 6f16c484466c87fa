#pragma once

#include <string>
#include <string_view>

namespace pixorra {

// The text between double quotes, as error texts and debug forms quote a value:
// a quote, a backslash, a line feed, a carriage return, a tab and NUL are
// written \" \\ \n \r \t \0, any other control byte as \u{hex}; every other
// byte, invalid UTF-8 included, stands as it is.
std::string debug_literal(std::string_view text);

}  // namespace pixorra
