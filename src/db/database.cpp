/*
 * Keeps vault items and a usage log in SQLite and answers listings as item objects or JSON text.
 * Public operations on the connection go through locked or writing, which hold the mutex, refuse a
 * poisoned lock and turn an exception into an error; the free functions take a bare connection and
 * lock nothing. A listing passes from listing_statement, which builds the SQL and its parameters,
 * through for_each_listed to a row reader. The sizes and counts remembered between listings are
 * touched only under the mutex. That mutex is not recursive, so code running under it must not
 * call a method that locks.
 */
#include "db/database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "db/schema.h"
#include "db/schema_check.h"
#include "db/search_index.h"
#include "error/conversions.h"
#include "util/time.h"

namespace pixorra::db {
namespace {

AppError poisoned_error() {
  return AppError::other("poisoned lock: another task failed inside");
}

// Narrows an optional stored integer to the 32-bit duration, refusing values out of range.
Result<std::optional<std::uint32_t>> read_duration(const Statement& row, int column) {
  auto value = TRY(row.optional_integer(column));
  if (!value) return std::nullopt;
  // SQLite stores 64-bit integers: 4294967295 passes, while 4294967296 or -1 fails the whole row
  // rather than wrapping to another duration.
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return fail(AppError::database("Integral value out of range at index: " + std::to_string(column) +
                                   ", value: " + std::to_string(*value)));
  }
  return static_cast<std::uint32_t>(*value);
}

// The most bytes an item's JSON can take: each text at its longest, and the
// keys, numbers and literals, well under 512 bytes.
std::size_t json_size_bound(const VaultItemView& item) {
  std::size_t bound = 512;
  for (std::string_view text : {item.id, item.prompt, item.file_path, item.media_type, item.created_at})
    bound += json::string_size_bound(text.size());
  for (const auto& text :
       {item.caption, item.thumbnail_path, item.aspect_ratio, item.tags, item.format_id, item.format_overlay})
    bound += json::string_size_bound(text.value_or("").size());
  return bound;
}

// Whether the usage log can number no record more: the next takes the number
// after both its counter and the largest in use, and past the largest integer
// every record fails ("database or disk is full"). Tables the migrations have
// yet to make have numbers left.
Result<bool> usage_numbers_used_up(sqlite3* connection) {
  // Asked first because preparing a SELECT on a missing table is itself an error, and a database
  // without these tables must still pass.
  auto has_table = [&](std::string_view name) -> Result<bool> {
    auto statement = TRY(Statement::prepare(
        connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"));
    TRY(statement.bind(1, name));
    return statement.step();
  };
  auto largest = [&](const char* sql) -> Result<std::int64_t> {
    auto statement = TRY(Statement::prepare(connection, sql));
    // max() over no rows gives one row holding NULL, which becomes 0 below.
    if (!TRY(statement.step())) return 0;
    return TRY(statement.optional_integer(0)).value_or(0);
  };
  std::int64_t last = 0;
  // SQLite creates this table only once some table uses AUTOINCREMENT.
  if (TRY(has_table("sqlite_sequence"))) {
    last = TRY(largest("SELECT max(seq) FROM sqlite_sequence WHERE name = 'usage_log' COLLATE NOCASE"));
  }
  // The larger of the two decides, as SQLite does when it numbers a row: a counter at 7 and a
  // largest rowid of 9 give 9.
  if (TRY(has_table("usage_log"))) last = std::max(last, TRY(largest("SELECT max(rowid) FROM usage_log")));
  return last == std::numeric_limits<std::int64_t>::max();
}

std::string select_items_sql() {
  return "SELECT " + std::string(schema::kItemColumns) + "\n    FROM vault_items";
}

}  // namespace

// The indexes follow schema::kItemColumns, and so do the placeholders in save_item. A column that
// is added or moved has to change in all three places, or values land in the wrong fields.
Result<VaultItemView> read_vault_item_view(const Statement& row) {
  VaultItemView item;
  item.id = TRY(row.text_view(0));
  item.prompt = TRY(row.text_view(1));
  item.caption = TRY(row.optional_text_view(2));
  item.file_path = TRY(row.text_view(3));
  item.thumbnail_path = TRY(row.optional_text_view(4));
  item.media_type = TRY(row.text_view(5));
  item.aspect_ratio = TRY(row.optional_text_view(6));
  item.duration = TRY(read_duration(row, 7));
  // Any nonzero integer reads as true, although save_item writes only 0 and 1.
  item.is_favorite = TRY(row.integer(8)) != 0;
  item.is_template = TRY(row.integer(9)) != 0;
  item.tags = TRY(row.optional_text_view(10));
  item.format_id = TRY(row.optional_text_view(11));
  item.format_overlay = TRY(row.optional_text_view(12));
  item.created_at = TRY(row.text_view(13));
  return item;
}

Result<VaultItem> row_to_vault_item(const Statement& row) {
  return TRY(read_vault_item_view(row)).to_item();
}

// Shared by open, check_file and the reopening in with_connection_closed, so each connection it
// returns has had the schema applied.
Result<Connection> Database::open_connection_at(const std::filesystem::path& path) {
  // A bare file name has no parent, and there is no directory to create.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(io_error(ec));
  }
  // A new database is private from the start; SQLite gives its journals the
  // database file's mode.
  int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // A negative result is not an error here: O_EXCL gives one for a file that already exists, which
  // this call leaves as it is.
  if (created >= 0) ::close(created);
  auto connection = TRY(open_connection(path));
  TRY(schema::apply(connection.get()));
  return connection;
}

Result<std::unique_ptr<Database>> Database::open(std::filesystem::path path) {
  auto connection = TRY(open_connection_at(path));
  // The constructor is private and out of make_unique's reach. The path is moved only now, after
  // the connection was opened with it.
  return std::unique_ptr<Database>(new Database(std::move(path), std::move(connection)));
}

// The inner block ends the read-only connection before the last step opens the file for writing.
Result<void> Database::check_file(const std::filesystem::path& path) {
  {
    // Read-only first: a file that fails is left exactly as it was.
    auto connection = TRY(open_connection_read_only(path));
    if (!TRY(schema::has_vault_table(connection.get()))) {
      return fail(AppError::database("not a vault database: it has no vault_items table"));
    }
    // Before the integrity check, which cannot check an index on a function
    // this program lacks: the judgement names it, in the start's words.
    if (auto harm = TRY(schema::find_harm(connection.get()))) return fail(AppError::database(*harm));
    auto integrity = TRY(Statement::prepare(connection.get(), "PRAGMA integrity_check"));
    if (!TRY(integrity.step())) return fail(AppError::database("the integrity check gave no answer"));
    // A sound database answers with the single row "ok"; otherwise there is a row for each
    // problem, and the first one goes into the message.
    if (auto verdict = TRY(integrity.text(0)); verdict != "ok") {
      return fail(AppError::database("the integrity check failed: " + verdict));
    }
    if (TRY(usage_numbers_used_up(connection.get()))) {
      return fail(
          AppError::database("its usage log has used up its record numbers, so no generation could be counted"));
    }
  }
  // The connection is dropped at once, as only the success of the migrations matters; tables and
  // columns they add stay in the file.
  TRY(open_connection_at(path));
  return {};
}

template <typename T>
Result<T> Database::locked(const std::function<Result<T>()>& body, Access access) {
  std::unique_lock lock(mutex_);
  // The wait gives up the mutex while it sleeps, so reads and the procedure that holds the writes
  // can proceed. The condition is tested again under the mutex after each wake, so a write stays
  // put while a second hold is still open.
  if (access == Access::Write) writes_resumed_.wait(lock, [&] { return writes_held_ == 0; });
  // Tested after the wait, because another operation may have poisoned the lock while this write
  // slept.
  if (poisoned_) return fail(poisoned_error());
  try {
    return body();
  } catch (...) {
    // Only an exception gets here. An error that body returns as a Result leaves the lock usable,
    // while this flag is never cleared again.
    poisoned_ = true;
    return fail(poisoned_error());
  }
}

template <typename T>
Result<T> Database::writing(const std::function<Result<T>()>& body) {
  return locked<T>(body, Access::Write);
}

Result<void> save_item(sqlite3* connection, const VaultItem& item) {
  // Placeholders count from 1 and read_vault_item_view's columns from 0, so the duration is ?8
  // here and column 7 there. A plain INSERT lets the primary key refuse a duplicate id.
  auto statement = TRY(Statement::prepare(
      connection, "INSERT INTO vault_items (" + std::string(schema::kItemColumns) +
                      ")\n    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"));
  TRY(statement.bind(1, std::string_view(item.id)));
  TRY(statement.bind(2, std::string_view(item.prompt)));
  TRY(statement.bind(3, item.caption));
  TRY(statement.bind(4, std::string_view(item.file_path)));
  TRY(statement.bind(5, item.thumbnail_path));
  TRY(statement.bind(6, std::string_view(item.media_type)));
  TRY(statement.bind(7, item.aspect_ratio));
  // An absent duration is stored as NULL, not 0, so that it reads back as absent.
  if (item.duration) {
    TRY(statement.bind(8, static_cast<std::int64_t>(*item.duration)));
  } else {
    TRY(statement.bind_null(8));
  }
  TRY(statement.bind(9, std::int64_t{item.is_favorite ? 1 : 0}));
  TRY(statement.bind(10, std::int64_t{item.is_template ? 1 : 0}));
  TRY(statement.bind(11, item.tags));
  TRY(statement.bind(12, item.format_id));
  TRY(statement.bind(13, item.format_overlay));
  TRY(statement.bind(14, std::string_view(item.created_at)));
  return statement.run();
}

Result<std::optional<VaultItem>> read_item(sqlite3* connection, std::string_view id) {
  auto statement = TRY(Statement::prepare(connection, select_items_sql() + " WHERE id = ?1"));
  TRY(statement.bind(1, id));
  // No row is a normal answer, while a row that cannot be converted is a failure;
  // delete_vault_item treats both as none.
  if (!TRY(statement.step())) return std::nullopt;
  return row_to_vault_item(statement);
}

Result<void> append_usage(sqlite3* connection, std::string_view operation, std::uint32_t count) {
  // The id is left out, so SQLite assigns the next record number, the one usage_numbers_used_up
  // looks ahead to.
  auto statement =
      TRY(Statement::prepare(connection, "INSERT INTO usage_log (operation, count, created_at) VALUES (?1, ?2, ?3)"));
  TRY(statement.bind(1, operation));
  TRY(statement.bind(2, static_cast<std::int64_t>(count)));
  TRY(statement.bind(3, std::string_view(util::stored_time_now())));
  return statement.run();
}

Result<UsageStats> sum_usage(sqlite3* connection) {
  auto sum = [&](const char* sql) -> Result<std::int64_t> {
    auto statement = TRY(Statement::prepare(connection, sql));
    if (!TRY(statement.step())) return fail(AppError::database("Query returned no rows"));
    return statement.integer(0);
  };
  // SUM over no rows is NULL, which COALESCE turns into 0, so an operation never logged counts as
  // zero.
  std::int64_t generations =
      TRY(sum("SELECT COALESCE(SUM(count), 0) FROM usage_log WHERE operation = 'image_generation'"));
  std::int64_t edits = TRY(sum("SELECT COALESCE(SUM(count), 0) FROM usage_log WHERE operation = 'image_edit'"));
  std::int64_t videos = TRY(sum("SELECT COALESCE(SUM(count), 0) FROM usage_log WHERE operation = 'video_generation'"));
  std::int64_t captions =
      TRY(sum("SELECT COALESCE(SUM(count), 0) FROM usage_log WHERE operation = 'caption_generation'"));
  std::int64_t posts = TRY(sum("SELECT COALESCE(SUM(count), 0) FROM usage_log WHERE operation = 'x_post'"));

  // A count beyond the 32-bit field shows as its largest value rather than
  // wrapping round to a small one.
  auto narrow = [](std::int64_t value) {
    // For example, 4294967296 shows as 4294967295, and a negative sum shows as 0.
    if (value < 0) return std::uint32_t{0};
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
  };
  UsageStats stats;
  // Computed from the 64-bit sums, before they are narrowed, so a capped count does not lower the
  // cost. With 10 generations, 5 edits, 2 videos and 100 captions it is 0.20 + 0.10 + 0.30 + 0.10
  // = 0.70; posts add nothing.
  stats.estimated_cost_usd = static_cast<double>(generations) * 0.02 + static_cast<double>(edits) * 0.02 +
                             static_cast<double>(videos) * 0.15 + static_cast<double>(captions) * 0.001;
  stats.image_generations = narrow(generations);
  stats.image_edits = narrow(edits);
  stats.video_generations = narrow(videos);
  stats.captions = narrow(captions);
  stats.posts = narrow(posts);
  return stats;
}

Result<void> Database::insert_vault_item(const VaultItem& item) {
  return writing<void>([&]() -> Result<void> { return save_item(connection_.get(), item); });
}

std::string ListingStatement::page_sql() const {
  // Built from filter and not from sql, which already ends in an ORDER BY without the rowid
  // tie-break.
  return select_items_sql() + filter + " ORDER BY created_at DESC, rowid LIMIT ?3 OFFSET ?4";
}

std::string ListingStatement::count_sql() const {
  // The same filter carries the same placeholders, so bind_listing serves the count as well as the
  // rows.
  return "SELECT count(*) FROM vault_items" + filter;
}

Result<ListingStatement> listing_statement(sqlite3* connection, const std::optional<std::string>& search,
                                           bool favorites_only, const std::optional<std::string>& media_type) {
  // The condition that is always true lets each later one start with AND. Favourites of one media
  // type matching "cat" give "WHERE 1=1 AND is_favorite = 1 AND media_type = ?5 AND (prompt LIKE
  // ?1 ...)", with "%cat%" as the pattern.
  ListingStatement listing{"", " WHERE 1=1", std::nullopt, std::nullopt, media_type};
  if (favorites_only) listing.filter += " AND is_favorite = 1";
  if (media_type) listing.filter += " AND media_type = ?5";
  if (search) {
    // The text travels as a bound value, so quotes in it cannot alter the SQL. An empty search
    // becomes "%%", which matches every prompt, as that column is never NULL.
    listing.pattern = "%" + *search + "%";
    // The index only narrows what LIKE looks at.
    listing.index_query = TRY(search_index_query_worth_using(connection, *search));
    if (listing.index_query) {
      listing.filter += " AND rowid IN (SELECT rowid FROM " + std::string(kSearchIndexTable) + " WHERE " +
                        std::string(kSearchIndexTable) + " MATCH ?2)";
    }
    // Added with or without the index condition, so LIKE has the last word on each row the index
    // lets through.
    listing.filter += " AND (prompt LIKE ?1 OR caption LIKE ?1 OR tags LIKE ?1)";
  }
  listing.sql = select_items_sql() + listing.filter + " ORDER BY created_at DESC";
  return listing;
}

namespace {

// Binds only what the filter mentions, since SQLite refuses a parameter number above the highest
// in the statement: binding ?1 to a listing without conditions would fail. ?3 and ?4 belong to a
// page and are bound in for_each_listed.
Result<void> bind_listing(Statement& statement, const ListingStatement& listing) {
  if (listing.pattern) TRY(statement.bind(1, std::string_view(*listing.pattern)));
  if (listing.index_query) TRY(statement.bind(2, std::string_view(*listing.index_query)));
  if (listing.media_type) TRY(statement.bind(5, std::string_view(*listing.media_type)));
  return {};
}

}  // namespace

// Stops at the first failure, from SQLite or from row. What row gathered until then is incomplete,
// and the callers drop it with the error.
Result<void> Database::for_each_listed(const ListingStatement& listing, std::optional<ListingPage> page,
                                       const std::function<Result<void>(const Statement&)>& row) {
  auto statement = TRY(Statement::prepare(connection_.get(), page ? listing.page_sql() : listing.sql));
  TRY(bind_listing(statement, listing));
  if (page) {
    TRY(statement.bind(3, static_cast<std::int64_t>(page->limit)));
    TRY(statement.bind(4, static_cast<std::int64_t>(page->offset)));
  }
  while (TRY(statement.step())) TRY(row(statement));
  return {};
}

Result<std::vector<VaultItem>> Database::list_vault_items(const std::optional<std::string>& search,
                                                          bool favorites_only) {
  return locked<std::vector<VaultItem>>([&]() -> Result<std::vector<VaultItem>> {
    auto listing = TRY(listing_statement(connection_.get(), search, favorites_only));
    std::vector<VaultItem> items;
    TRY(for_each_listed(listing, std::nullopt, [&](const Statement& row) -> Result<void> {
      items.push_back(TRY(row_to_vault_item(row)));
      return {};
    }));
    return items;
  });
}

Result<void> Database::append_listed_json(const ListingStatement& listing, std::optional<ListingPage> page,
                                          std::string& out) {
  // After a failure out is left without its closing bracket, so it must not be used then. An empty
  // listing gives "[]".
  out += '[';
  bool first = true;
  TRY(for_each_listed(listing, page, [&](const Statement& row) -> Result<void> {
    auto item = TRY(read_vault_item_view(row));
    // Room is made ahead, so a long listing never grows by std::string's own copying.
    json::make_room(out, json_size_bound(item));
    // The comma goes before each item except the first, which needs no knowledge of whether
    // another row follows.
    if (!first) out += ',';
    first = false;
    json::append_value(out, item);
    return {};
  }));
  out += ']';
  return {};
}

Result<json::JsonText> Database::list_vault_items_json(const std::optional<std::string>& search, bool favorites_only,
                                                       const std::optional<std::string>& media_type) {
  return locked<json::JsonText>([&]() -> Result<json::JsonText> {
    // One read transaction for the counts that decide on the search index and for the listing.
    auto reading = TRY(ReadTransaction::begin(connection_.get()));
    auto listing = TRY(listing_statement(connection_.get(), search, favorites_only, media_type));
    json::JsonText out;
    // Room for what this listing took last time, asked for at once: growing to
    // tens of megabytes by doubling would write twice as much fresh memory.
    const ListingKey key{search, favorites_only, media_type};
    // An eighth is added for growth: 8,000,000 bytes last time make room for 9,000,000 now. The
    // figure is only a hint, so a stale one costs memory or time but never changes the text.
    if (last_listing_ && last_listing_->key == key)
      json::make_room(out.text, last_listing_->bytes + last_listing_->bytes / 8);
    TRY(append_listed_json(listing, std::nullopt, out.text));
    last_listing_ = ListingSize{key, out.text.size()};
    return out;
  });
}

Result<json::JsonText> Database::list_vault_page_json(const std::optional<std::string>& search, bool favorites_only,
                                                      ListingPage page, const std::optional<std::string>& media_type) {
  return locked<json::JsonText>([&]() -> Result<json::JsonText> {
    // One read transaction for the counts that decide on the search index, the
    // listing's size and its page.
    auto reading = TRY(ReadTransaction::begin(connection_.get()));
    // Read inside the transaction, so the version describes the same state that the count and the
    // page see.
    const DataVersion version = TRY(data_version(connection_.get()));
    const ListingKey key{search, favorites_only, media_type};
    // Another search, another filter or a changed file each call for a new count; otherwise the
    // next page reuses both the total and the built statement.
    if (!counted_ || counted_->key != key || counted_->version != version) {
      // Cleared first, so that a failure below leaves nothing remembered instead of a count for
      // another state.
      counted_.reset();
      auto listing = TRY(listing_statement(connection_.get(), search, favorites_only, media_type));
      auto count = TRY(Statement::prepare(connection_.get(), listing.count_sql()));
      TRY(bind_listing(count, listing));
      if (!TRY(count.step())) return fail(AppError::database("Query returned no rows"));
      counted_ = CountedListing{key, version, std::move(listing), TRY(count.integer(0))};
    }
    json::JsonText out;
    out.text = "{\"total\":" + std::to_string(counted_->total) + ",\"items\":";
    // An offset at or past the end gives an empty array beside the true total.
    TRY(append_listed_json(counted_->listing, page, out.text));
    out.text += '}';
    return out;
  });
}

Result<std::optional<VaultItem>> Database::delete_vault_item(std::string_view id) {
  return writing<std::optional<VaultItem>>([&]() -> Result<std::optional<VaultItem>> {
    // The row is read only so that the caller can remove its files; a failed
    // read does not stop the delete.
    auto before = read_item(connection_.get(), id).value_or(std::nullopt);
    auto statement = TRY(Statement::prepare(connection_.get(), "DELETE FROM vault_items WHERE id = ?1"));
    TRY(statement.bind(1, id));
    // An unknown id deletes nothing and still succeeds, with none as the answer.
    TRY(statement.run());
    return before;
  });
}

// The read and the update share one hold of the mutex, so two toggles of an item through this
// object undo each other instead of both starting from the same state.
Result<bool> Database::toggle_favorite(std::string_view id) {
  return writing<bool>([&]() -> Result<bool> {
    auto select = TRY(Statement::prepare(connection_.get(), "SELECT is_favorite FROM vault_items WHERE id = ?1"));
    TRY(select.bind(1, id));
    if (!TRY(select.step())) return fail(AppError::database("Query returned no rows"));
    bool favorite = TRY(select.integer(0)) != 0;
    auto update = TRY(Statement::prepare(connection_.get(), "UPDATE vault_items SET is_favorite = ?1 WHERE id = ?2"));
    TRY(update.bind(1, std::int64_t{favorite ? 0 : 1}));
    TRY(update.bind(2, id));
    TRY(update.run());
    // The state just written: a stored 0 becomes 1 and the answer is true.
    return !favorite;
  });
}

Result<void> Database::record_usage(std::string_view operation, std::uint32_t count) {
  return writing<void>([&]() -> Result<void> { return append_usage(connection_.get(), operation, count); });
}

Result<UsageStats> Database::get_usage_stats() {
  return locked<UsageStats>([&]() -> Result<UsageStats> { return sum_usage(connection_.get()); });
}

Result<void> Database::with_writes_held(const std::function<Result<void>()>& procedure) {
  {
    std::lock_guard lock(mutex_);
    // A count and not a flag, so holds may overlap and writes resume when the last one ends. The
    // mutex is released before the procedure runs, which lets it read; a write from inside it
    // would wait for its own hold to end.
    ++writes_held_;
  }
  // Writes resume however the procedure ends.
  struct Resume {
    Database& database;
    ~Resume() {
      {
        std::lock_guard lock(database.mutex_);
        --database.writes_held_;
      }
      // Signalled after the mutex is free, so a woken write can take it. Several writes may be
      // waiting, and each tests the count for itself.
      database.writes_resumed_.notify_all();
    }
  } resume{*this};
  return procedure();
}

Result<void> Database::with_connection_closed(const std::function<Result<void>()>& procedure) {
  return locked<void>([&]() -> Result<void> {
    // Closed before the procedure starts, so that it can replace the file with no connection open
    // on it.
    connection_.reset();
    counted_.reset();  // the next connection counts its own changes afresh
    // Kept rather than passed through TRY, which would return before the connection is opened
    // again.
    Result<void> outcome = procedure();
    // This applies the schema too, so an older database put in place by the procedure gets its
    // missing columns here.
    auto reopened = open_connection_at(path_);
    if (reopened) connection_ = std::move(*reopened);
    if (!outcome) return outcome;
    if (!reopened) return fail(std::move(reopened).error());
    return {};
  });
}

Result<void> Database::with_lock_held(const std::function<Result<void>()>& procedure) {
  // Runs with read access, so it also works inside with_writes_held, where write access would wait
  // for ever.
  return locked<void>(procedure);
}

}  // namespace pixorra::db
