#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::db {

// The vault's search runs LIKE '%text%' over prompt, caption and tags. A
// trigram index of those columns (an FTS5 table over vault_items, kept in step
// by triggers) narrows the rows LIKE has to look at: every row LIKE matches
// holds each three-character piece of the text's literal runs, so the index
// answers a superset and LIKE, still applied to every candidate, decides. The
// index folds letter case more widely than LIKE does, which only adds
// candidates.

inline constexpr std::string_view kSearchIndexTable = "vault_items_search";

// At most this many trigrams go into one index query; any subset still finds
// every match, and more terms cost more than they narrow.
inline constexpr std::size_t kMaxSearchIndexTerms = 12;

// Creates the index and its triggers when any of them is missing, filling the
// index from the rows already stored, in one transaction.
Result<void> ensure_search_index(sqlite3* connection);

// Below one row in this many, the rows the index finds are read faster than
// a scan in listing order; above it, sorting and fetching them costs more.
inline constexpr std::int64_t kIndexedShareOfRows = 8;

// The FTS5 query whose matches include every row that LIKE '%search%' matches,
// or none when the search has no run of three characters between its wildcards
// (or is not UTF-8) and the rows must be scanned.
std::optional<std::string> search_index_query(std::string_view search);

// search_index_query when the index is worth using for this search on this
// vault: none also when LIKE would refuse the pattern as too long (so that it
// still fails as it always has) and when the index finds kIndexedShareOfRows-th
// of the rows or more.
Result<std::optional<std::string>> search_index_query_worth_using(sqlite3* connection, std::string_view search);

}  // namespace pixorra::db
