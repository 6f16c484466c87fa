#include "db/search_index.h"

#include <algorithm>
#include <vector>

#include "db/sqlite.h"
#include "util/text.h"

namespace pixorra::db {
namespace {

// External content: the index keeps no copy of the texts, only which rows hold
// which trigrams (detail 'none': no positions, as the queries are plain ANDs).
// The update trigger also follows a row whose rowid changes.
constexpr const char* kCreateIndex = R"sql(
DROP TRIGGER IF EXISTS vault_items_search_insert;
DROP TRIGGER IF EXISTS vault_items_search_delete;
DROP TRIGGER IF EXISTS vault_items_search_update;
DROP TABLE IF EXISTS vault_items_search;
CREATE VIRTUAL TABLE vault_items_search USING fts5(
    prompt, caption, tags, content='vault_items', tokenize='trigram', detail='none');
CREATE TRIGGER vault_items_search_insert AFTER INSERT ON vault_items BEGIN
    INSERT INTO vault_items_search(rowid, prompt, caption, tags)
        VALUES (new.rowid, new.prompt, new.caption, new.tags);
END;
CREATE TRIGGER vault_items_search_delete AFTER DELETE ON vault_items BEGIN
    INSERT INTO vault_items_search(vault_items_search, rowid, prompt, caption, tags)
        VALUES ('delete', old.rowid, old.prompt, old.caption, old.tags);
END;
CREATE TRIGGER vault_items_search_update AFTER UPDATE ON vault_items
    WHEN old.rowid IS NOT new.rowid OR old.prompt IS NOT new.prompt OR old.caption IS NOT new.caption
        OR old.tags IS NOT new.tags
BEGIN
    INSERT INTO vault_items_search(vault_items_search, rowid, prompt, caption, tags)
        VALUES ('delete', old.rowid, old.prompt, old.caption, old.tags);
    INSERT INTO vault_items_search(rowid, prompt, caption, tags)
        VALUES (new.rowid, new.prompt, new.caption, new.tags);
END;
INSERT INTO vault_items_search(vault_items_search) VALUES ('rebuild');
)sql";

constexpr const char* kCountParts = R"sql(
SELECT count(*) FROM sqlite_master
    WHERE (type = 'table' AND name = 'vault_items_search')
       OR (type = 'trigger' AND tbl_name = 'vault_items'
           AND name IN ('vault_items_search_insert', 'vault_items_search_delete', 'vault_items_search_update'))
)sql";

// The phrase of one trigram, with its quotes doubled as FTS5 strings want them.
std::string quoted(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

}  // namespace

Result<void> ensure_search_index(sqlite3* connection) {
  {
    // Finalised before anything is dropped: a pending read keeps the table locked.
    auto count = TRY(Statement::prepare(connection, kCountParts));
    if (TRY(count.step()) && TRY(count.integer(0)) == 4) return {};
  }
  TRY(execute_batch(connection, "BEGIN IMMEDIATE"));
  auto made = execute_batch(connection, kCreateIndex);
  if (!made) {
    (void)execute_batch(connection, "ROLLBACK");
    return made;
  }
  return execute_batch(connection, "COMMIT");
}

std::optional<std::string> search_index_query(std::string_view search) {
  // LIKE reads its pattern only up to a NUL.
  search = search.substr(0, search.find('\0'));
  if (!util::is_valid_utf8(search)) return std::nullopt;

  std::vector<std::string_view> terms;
  auto add = [&](std::string_view term) {
    if (terms.size() < kMaxSearchIndexTerms && std::ranges::find(terms, term) == terms.end()) terms.push_back(term);
  };
  std::vector<std::size_t> starts;
  for (std::size_t from = 0; from <= search.size();) {
    std::size_t to = std::min(search.find_first_of("%_", from), search.size());
    std::string_view run = search.substr(from, to - from);
    from = to + 1;
    // Where each character of the run begins, and its end.
    starts.clear();
    for (std::size_t i = 0; i < run.size(); ++i) {
      if ((static_cast<unsigned char>(run[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    starts.push_back(run.size());
    std::size_t characters = starts.size() - 1;
    if (characters < 3) continue;
    // Trigrams side by side cover the run; one more covers its tail.
    for (std::size_t c = 0; c + 3 <= characters; c += 3) add(run.substr(starts[c], starts[c + 3] - starts[c]));
    if (characters % 3 != 0) add(run.substr(starts[characters - 3]));
  }
  if (terms.empty()) return std::nullopt;
  std::string query;
  for (auto term : terms) {
    if (!query.empty()) query += " AND ";
    query += quoted(term);
  }
  return query;
}

Result<std::optional<std::string>> search_index_query_worth_using(sqlite3* connection, std::string_view search) {
  auto query = search_index_query(search);
  if (!query) return std::nullopt;
  auto rows = TRY(Statement::prepare(connection, "SELECT count(*) FROM vault_items"));
  auto like_limit = sqlite3_limit(connection, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  if (search.size() + 2 > static_cast<std::size_t>(like_limit)) return std::nullopt;
  if (!TRY(rows.step())) return std::nullopt;
  std::int64_t enough = TRY(rows.integer(0)) / kIndexedShareOfRows;
  // Counts matches only up to the point where the scan wins.
  auto found = TRY(Statement::prepare(connection,
                                      "SELECT count(*) FROM (SELECT rowid FROM vault_items_search "
                                      "WHERE vault_items_search MATCH ?1 LIMIT ?2)"));
  TRY(found.bind(1, std::string_view(*query)));
  TRY(found.bind(2, enough));
  if (!TRY(found.step()) || TRY(found.integer(0)) >= enough) return std::nullopt;
  return query;
}

}  // namespace pixorra::db
