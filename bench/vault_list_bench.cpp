// "list_vault_items" as the page gets it (through the dispatcher: the database
// work and the JSON answer) against raw SQLite stepping the same statement in
// this process on its own connection, reading every column of every row; in
// turns, for the plain listing and two searches on vaults of kSizes items whose
// rows are like a user's (see fill). Goal: at most 1.5 times the raw stepping. The pages the Vault page asks for
// (the first and the last, each with the listing's size) are timed the same
// way, with the goal at 100,000 items (smaller vaults show the fixed cost of a
// command). Where the search goes through the trigram index, the plain LIKE
// scan it replaces runs in the same turns, for the gain (no goal).
//   vault_list_bench [--items N ...]
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <random>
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

// Vaults of these sizes unless --items N is given (once or more), filled with
// rows like a user's (see fill).
constexpr int kSizes[] = {1'000, 10'000, 100'000};
// No search (the plain listing), then a hit-rich text and a rare one.
const std::optional<std::string> kSearches[] = {std::nullopt, "c", "zebra"};

// Words of image prompts and captions; several hold a "c", so "c" finds most rows.
constexpr std::string_view kWords[] = {
    "a",         "the",      "of",         "in",         "on",      "with",     "and",     "at",       "portrait",
    "landscape", "city",     "street",     "mountain",   "ocean",   "forest",   "desert",  "woman",    "man",
    "child",     "dog",      "fox",        "horse",      "robot",   "dragon",   "golden",  "neon",     "misty",
    "rainy",     "snowy",    "sunlit",     "moody",      "vivid",   "hour",     "night",   "dawn",     "dusk",
    "sky",       "lights",   "reflection", "shadows",    "highly",  "detailed", "photo",   "painting", "render",
    "sketch",    "film",     "grain",      "wide",       "angle",   "lens",     "bokeh",   "soft",     "focus",
    "dramatic",  "lighting", "vintage",    "futuristic", "minimal", "colorful", "pastel",  "dark",     "bright",
    "warm",      "walking",  "standing",   "flying",     "running", "sitting",  "looking", "over",     "under",
    "river",     "bridge",   "market",     "garden",     "window",  "rooftop",  "harbor",  "temple",   "style",
    "8k",        "35mm",     "watercolor", "oil",        "studio",  "product",  "shot",    "coffee",   "cup",
    "sneaker",   "bottle",   "phone",      "car",        "bicycle", "train"};

// A vault of `items` rows like a user's, filled in one transaction: prompts of
// 5 to 40 words, a third of the items with a caption of 4 to 12 words, media
// and thumbnail paths in a data folder, a video in six with its length and the
// tag "edited", a branded image in twenty with its format and overlay. Every
// thousandth prompt holds "zebra" (a rare hit). Answers the mean length of an
// item's JSON in the listing, or none.
std::optional<double> fill(const fs::path& path, int items) {
  if (!db::Database::open(path)) return std::nullopt;
  auto connection = db::open_connection(path);
  if (!connection) return std::nullopt;
  std::mt19937 random(20'250'101);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto words = [&](int low, int high) {
    std::string text;
    for (int n = low + below(high - low + 1); n > 0; --n) {
      if (!text.empty()) text += ' ';
      text += kWords[below(std::size(kWords))];
    }
    return text;
  };
  auto uuid = [&] {
    std::string hex = fmt::format("{:08x}{:08x}{:08x}{:08x}", random(), random(), random(), random());
    return fmt::format("{}-{}-4{}-a{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(13, 3), hex.substr(17, 3),
                       hex.substr(20, 12));
  };
  const std::string data = "/home/sam/.local/share/Pixorra";
  const std::string_view ratios[] = {"1:1", "16:9", "9:16", "4:3", "3:4"};
  if (!db::execute_batch(connection->get(), "BEGIN")) return std::nullopt;
  const std::string insert_sql = "INSERT INTO vault_items (" + std::string(db::schema::kItemColumns) +
                                 ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
  for (int i = 1; i <= items; ++i) {
    db::VaultItem item;
    item.id = uuid();
    item.prompt = words(5, 40);
    if (i % 1000 == 0) item.prompt += " with a zebra";
    if (below(3) == 0) item.caption = words(4, 12);
    const bool video = below(6) == 0;
    item.media_type = video ? "video" : "image";
    item.file_path = fmt::format("{}/media/{}.{}", data, item.id, video ? "mp4" : "png");
    item.thumbnail_path = fmt::format("{}/thumbnails/{}_thumb.jpg", data, item.id);
    if (video) {
      item.duration = 5 + below(56);
      item.tags = "edited";
    } else {
      item.aspect_ratio = std::string(ratios[below(std::size(ratios))]);
      if (below(20) == 0) {
        item.format_id = "quote-card";
        item.tags = "format:quote-card";
        item.format_overlay = fmt::format(
            R"({{"topText":null,"bottomText":null,"headline":null,"quote":"{}","attribution":"{}","label":null}})",
            words(4, 12), words(1, 3));
      }
    }
    item.is_favorite = below(20) == 0;
    item.created_at = fmt::format("2025-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}+00:00", 1 + i / 10'000 % 12,
                                  1 + i / 400 % 25, i / 60 / 60 % 24, i / 60 % 60, i % 60, i);
    auto insert = db::Statement::prepare(connection->get(), insert_sql);
    if (!insert) return std::nullopt;
    auto& s = *insert;
    bool ok = s.bind(1, std::string_view(item.id)) && s.bind(2, std::string_view(item.prompt)) &&
              s.bind(3, item.caption) && s.bind(4, std::string_view(item.file_path)) &&
              s.bind(5, item.thumbnail_path) && s.bind(6, std::string_view(item.media_type)) &&
              s.bind(7, item.aspect_ratio) &&
              (item.duration ? s.bind(8, std::int64_t{*item.duration}) : s.bind_null(8)) &&
              s.bind(9, std::int64_t{item.is_favorite}) && s.bind(10, std::int64_t{0}) && s.bind(11, item.tags) &&
              s.bind(12, item.format_id) && s.bind(13, item.format_overlay) &&
              s.bind(14, std::string_view(item.created_at)) && s.run();
    if (!ok) return std::nullopt;
  }
  if (!db::execute_batch(connection->get(), "COMMIT")) return std::nullopt;
  auto all = db::Database::open(path).value()->list_vault_items_json(std::nullopt, false);
  if (!all) return std::nullopt;
  return static_cast<double>(all->text.size()) / items;
}

// A search that no row matches and the index tells at once.
constexpr const char* kFindsNothing = "qxjzv";

// Items per page as the Vault page asks for them.
constexpr std::uint32_t kPageItems = 60;

// The command's answer, as the window would hand it to the page: the whole
// listing, or one page of it with the listing's size (`favorites_only`: of the
// favourites alone).
commands::Reply call(const commands::Dispatcher& dispatcher, const std::optional<std::string>& search,
                     std::optional<db::ListingPage> page = std::nullopt, bool favorites_only = false) {
  std::promise<commands::Reply> answer;
  auto future = answer.get_future();
  json::Json args = {{"search", search ? json::Json(*search) : json::Json(nullptr)}, {"favoritesOnly", favorites_only}};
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

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--items") sizes.push_back(std::max(1, std::atoi(argv[i + 1])));
  }
  if (sizes.empty()) sizes.assign(std::begin(kSizes), std::end(kSizes));
  auto root = fs::temp_directory_path() / ("pixorra-list-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const int rounds = rounds_or(9);
  int status = 0;
  for (int items : sizes) {
    auto path = root / fmt::format("vault-{}.db", items);
    auto row_bytes = fill(path, items);
    if (!row_bytes) {
      std::fprintf(stderr, "could not fill a vault of %d items\n", items);
      return 1;
    }
    std::fprintf(stderr, "a vault of %d items, %.0f bytes of JSON an item\n", items, *row_bytes);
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
      auto measure = fmt::format("list_vault_items({}), {} items of {:.0f} B, {} found{}", shown(search), items,
                                 *row_bytes, *found, listing->index_query ? " (indexed)" : "");
      report_ratio("vault_list", measure + ", vs raw SQLite, same statement", (*samples)[0], (*samples)[1], "ms", 1e3,
                   at_most(1.5));
      if (listing->index_query) {
        report_ratio("vault_list", measure + ", vs raw LIKE scan", (*samples)[0], (*samples)[2], "ms", 1e3,
                     std::nullopt);
      }

      // What the Vault page asks for: the first page of a listing (opening, a
      // search), which counts the listing, and a later one (here the last,
      // scrolled to the end), whose size the first page counted. Raw SQLite
      // steps the same count and page statements, and for a later page the
      // page statement alone.
      const std::uint32_t last = *found == 0 ? 0 : static_cast<std::uint32_t>((*found - 1) / kPageItems * kPageItems);
      for (std::uint32_t offset : last == 0 ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{0, last}) {
        const bool first = offset == 0;
        const db::ListingPage page{offset, kPageItems};
        const std::size_t in_page = std::min<std::size_t>(kPageItems, *found - std::min<std::size_t>(*found, offset));
        std::vector<Side> page_sides{[&]() -> std::optional<double> {
                                       // Untimed: another listing for a first page (a search the
                                       // index answers at once, so it leaves SQLite's cache as it
                                       // was), this one's first page for a later one.
                                       if (!call(dispatcher, first ? std::optional<std::string>(kFindsNothing) : search,
                                                 db::ListingPage{0, kPageItems})
                                                .ok)
                                         return std::nullopt;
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
                                         return (!first || step_raw(raw.get(), *listing, listing->count_sql()) == 1u) &&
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
                     fmt::format("list_vault_items({}) {} page of {} at {}, {} items, vs raw SQLite, same statements",
                                 shown(search), first ? "first" : "later", kPageItems, offset, items),
                     (*page_samples)[0], (*page_samples)[1], "ms", 1e3,
                     items >= 100'000 ? std::optional(at_most(1.5)) : std::nullopt);
      }
    }
  }
  fs::remove_all(root);
  return status;
}
