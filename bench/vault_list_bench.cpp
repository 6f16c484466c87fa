// "list_vault_items" as the page gets it (through the dispatcher: the database
// work and the JSON answer) against raw SQLite stepping the same statement in
// this process on its own connection, reading every column of every row; in
// turns, for the plain listing and two searches on vaults of kSizes items.
// Goal: at most 1.5 times the raw stepping. The pages the Vault page asks for
// (the first and the last, each with the listing's size) are timed the same
// way, with the goal at 100,000 items (smaller vaults show the fixed cost of a
// command). Where the search goes through the trigram index, the plain LIKE
// scan it replaces runs in the same turns, for the gain (no goal).
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "db/database.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "support/compare.h"

namespace fs = std::filesystem;
using namespace pixorra;
using namespace pixorra::bench;

namespace {

// Every thousandth prompt holds "zebra" (a rare hit), every prompt a "c" (a
// hit in every row); a third of the items have a caption, a seventh the tag "edited".
constexpr int kSizes[] = {1'000, 10'000, 100'000};
// No search (the plain listing), then a hit-rich text and a rare one.
const std::optional<std::string> kSearches[] = {std::nullopt, "c", "zebra"};

// A vault of `items` rows, filled in one transaction (separate inserts would take minutes).
bool fill(const fs::path& path, int items) {
  if (!db::Database::open(path)) return false;
  auto connection = db::open_connection(path);
  if (!connection) return false;
  std::string sql = fmt::format(
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO vault_items (id, prompt, caption, file_path, media_type, is_favorite, is_template, tags, "
      "created_at) SELECT printf('id-%06d', i), CASE WHEN i % 1000 = 0 THEN 'a zebra crossing ' || i "
      "WHEN i % 10 = 0 THEN 'a red cat on a mat ' || i ELSE 'a landscape at dusk ' || i END, CASE WHEN i % 3 = 0 THEN "
      "'caption ' || i END, '/media/' || i || '.png', "
      "'image', i % 2, 0, CASE WHEN i % 7 = 0 THEN 'edited' END, printf('2025-01-01T00:%02d:%02d.%06d+00:00', "
      "(i / 60) % 60, i % 60, i) FROM n; COMMIT;",
      items);
  return db::execute_batch(connection->get(), sql.c_str()).has_value();
}

// Items per page as the Vault page asks for them.
constexpr std::uint32_t kPageItems = 60;

// The command's answer, as the window would hand it to the page: the whole
// listing, or one page of it with the listing's size.
commands::Reply call(const commands::Dispatcher& dispatcher, const std::optional<std::string>& search,
                     std::optional<db::ListingPage> page = std::nullopt) {
  std::promise<commands::Reply> answer;
  auto future = answer.get_future();
  json::Json args = {{"search", search ? json::Json(*search) : json::Json(nullptr)}, {"favoritesOnly", false}};
  if (page) {
    args["offset"] = page->offset;
    args["limit"] = page->limit;
  }
  dispatcher.dispatch_command({"list_vault_items", commands::Payload::from_json(std::move(args)),
                               [&answer](commands::Reply reply) { answer.set_value(std::move(reply)); }});
  return future.get();
}

// Steps the listing's statement (`sql`: the whole listing, a page of it or its
// count) to its end reading every column; answers the rows read.
std::optional<std::size_t> step_raw(sqlite3* connection, const db::ListingStatement& listing, const std::string& sql,
                                    std::optional<db::ListingPage> page = std::nullopt) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return std::nullopt;
  auto bind = [&](int index, const std::optional<std::string>& value) {
    if (value) sqlite3_bind_text(raw, index, value->c_str(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
  };
  bind(1, listing.pattern);
  bind(2, listing.index_query);
  if (page) {
    sqlite3_bind_int64(raw, 3, page->limit);
    sqlite3_bind_int64(raw, 4, page->offset);
  }
  std::size_t rows = 0, bytes = 0;
  int columns = sqlite3_column_count(raw);
  int code;
  while ((code = sqlite3_step(raw)) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < columns; ++c) {
      if (sqlite3_column_type(raw, c) == SQLITE_INTEGER) {
        bytes += static_cast<std::size_t>(sqlite3_column_int64(raw, c) != 0);
      } else if (const unsigned char* text = sqlite3_column_text(raw, c)) {
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(raw, c)) + (text[0] != 0);
      }
    }
  }
  sqlite3_finalize(raw);
  static volatile std::size_t sink;  // read, so that no column read is left out
  sink = bytes;
  if (code != SQLITE_DONE) return std::nullopt;
  return rows;
}

std::string shown(const std::optional<std::string>& search) {
  return search ? fmt::format("\"{}\"", *search) : "no search";
}

}  // namespace

int main() {
  auto root = fs::temp_directory_path() / ("pixorra-list-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const int rounds = rounds_or(9);
  int status = 0;
  for (int items : kSizes) {
    auto path = root / fmt::format("vault-{}.db", items);
    if (!fill(path, items)) {
      std::fprintf(stderr, "could not fill a vault of %d items\n", items);
      return 1;
    }
    std::shared_ptr<db::Database> database = db::Database::open(path).value();
    auto state = std::make_shared<const commands::AppState>(commands::AppState{database, nullptr, nullptr});
    commands::Dispatcher dispatcher(state, [](std::string_view, const json::Json&) {});
    commands::register_all_commands(dispatcher);
    auto raw = db::open_connection(path).value();
    for (const auto& search : kSearches) {
      // The statement the command runs (through the index where it narrows the
      // search; the command also pays for that choice), and the LIKE scan it replaces.
      auto listing = db::listing_statement(raw.get(), search, false);
      if (!listing) return 1;
      const db::ListingStatement scan{
          "SELECT " + std::string(db::schema::kItemColumns) + "\n    FROM vault_items WHERE 1=1" +
              (search ? " AND (prompt LIKE ?1 OR caption LIKE ?1 OR tags LIKE ?1)" : "") + " ORDER BY created_at DESC",
          "", listing->pattern, std::nullopt};
      auto found = step_raw(raw.get(), *listing, listing->sql);
      if (!found || step_raw(raw.get(), scan, scan.sql) != found) {
        std::fprintf(stderr, "the listing and the plain scan disagree for %s\n", shown(search).c_str());
        return 1;
      }
      auto timed_raw = [&](const db::ListingStatement& statement) {
        return [&]() { return time_it([&] { return step_raw(raw.get(), statement, statement.sql) == found; }); };
      };
      std::vector<std::string> names{"command", "raw SQLite"};
      std::vector<Side> sides{[&]() -> std::optional<double> {
                                commands::Reply reply;
                                auto seconds = time_it([&] {
                                  reply = call(dispatcher, search);
                                  return reply.ok;
                                });
                                auto answer = json::parse_keep_duplicates(reply.json);
                                if (!seconds || !answer || !answer->is_array() || answer->size() != *found)
                                  return std::nullopt;
                                return seconds;
                              },
                              timed_raw(*listing)};
      if (listing->index_query) {
        names.push_back("raw LIKE scan");
        sides.push_back(timed_raw(scan));
      }
      std::fprintf(stderr, "list_vault_items(%s) over %d items (s):\n", shown(search).c_str(), items);
      auto samples = take_turns(rounds, names, sides);
      if (!samples) {
        status = 1;
        continue;
      }
      auto measure = fmt::format("list_vault_items({}), {} items, {} found{}", shown(search), items, *found,
                                 listing->index_query ? " (indexed)" : "");
      report_ratio("vault_list", measure + ", vs raw SQLite, same statement", (*samples)[0], (*samples)[1], "ms", 1e3,
                   at_most(1.5));
      if (listing->index_query) {
        report_ratio("vault_list", measure + ", vs raw LIKE scan", (*samples)[0], (*samples)[2], "ms", 1e3,
                     std::nullopt);
      }

      // What the Vault page asks for: the first page (opening, a search) and the
      // last one (scrolled to the end), each with the listing's size; raw SQLite
      // steps the same count and page statements.
      const std::uint32_t last = *found == 0 ? 0 : static_cast<std::uint32_t>((*found - 1) / kPageItems * kPageItems);
      for (std::uint32_t offset : last == 0 ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{0, last}) {
        const db::ListingPage page{offset, kPageItems};
        const std::size_t in_page = std::min<std::size_t>(kPageItems, *found - std::min<std::size_t>(*found, offset));
        std::vector<Side> page_sides{[&]() -> std::optional<double> {
                                       commands::Reply reply;
                                       auto seconds = time_it([&] {
                                         reply = call(dispatcher, search, page);
                                         return reply.ok;
                                       });
                                       auto answer = json::parse_keep_duplicates(reply.json);
                                       if (!seconds || !answer || !answer->is_object() ||
                                           (*answer)["total"] != *found || (*answer)["items"].size() != in_page)
                                         return std::nullopt;
                                       return seconds;
                                     },
                                     [&]() {
                                       return time_it([&] {
                                         return step_raw(raw.get(), *listing, listing->count_sql()) == 1u &&
                                                step_raw(raw.get(), *listing, listing->page_sql(), page) == in_page;
                                       });
                                     }};
        std::fprintf(stderr, "list_vault_items(%s) page at %u over %d items (s):\n", shown(search).c_str(), offset,
                     items);
        auto page_samples = take_turns(rounds, {"command", "raw SQLite"}, page_sides);
        if (!page_samples) {
          status = 1;
          continue;
        }
        report_ratio("vault_list",
                     fmt::format("list_vault_items({}) page of {} at {}, {} items, vs raw SQLite, same statements",
                                 shown(search), kPageItems, offset, items),
                     (*page_samples)[0], (*page_samples)[1], "ms", 1e3,
                     items >= 100'000 ? std::optional(at_most(1.5)) : std::nullopt);
      }
    }
  }
  fs::remove_all(root);
  return status;
}
