#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace pixorra::json {

// Key order is part of every record we write, so ordered_json throughout.
using Json = nlohmann::ordered_json;

// Deeper input is refused: no record we read nests more than a few levels.
inline constexpr std::size_t kMaxDepth = 128;

// Parses JSON text and keeps every member of an object, repeated keys included,
// so that record readers can refuse a field given twice. Fails with the parser's
// message on invalid JSON (invalid UTF-8 and NUL bytes included) or nesting
// deeper than kMaxDepth.
std::expected<Json, std::string> parse_keep_duplicates(std::string_view text);

// Compact JSON text; invalid UTF-8 in a string is replaced, never thrown.
std::string dump_compact(const Json& value);

// Pretty JSON text with a two-space indent, for the files we write.
std::string dump_pretty(const Json& value);

// The last member named `key` of an object (JavaScript semantics for repeats), or null.
const Json* find_last_member(const Json& object, std::string_view key);

}  // namespace pixorra::json
