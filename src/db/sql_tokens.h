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

// A name as SQLite matches names: ASCII letters in lower case.
std::string fold_name(std::string_view name);

// The name a token of sql_tokens stands for where SQLite reads a name: a quoted
// name ("x", [x] or `x`) is the name itself, folded, so that it compares equal
// to the plain word x (a quote doubled inside stays doubled). Any other token
// is returned as it is.
std::string name_of_token(std::string_view token);

}  // namespace pixorra::db
