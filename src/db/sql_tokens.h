#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pixorra::db {

// The tokens of an SQL text as SQLite reads them, so that two texts that differ
// only in spacing, comments or the letter case of keywords and plain names
// compare equal. Quoted strings and quoted names are kept as written, quotes
// included; every other character that is not part of a word is a token alone.
std::vector<std::string> sql_tokens(std::string_view sql);

}  // namespace pixorra::db
