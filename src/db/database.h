#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "db/usage_stats.h"
#include "db/vault_item.h"
#include "error/app_error.h"
#include "json/text_writer.h"

namespace pixorra::db {

// Reads one row whose columns are schema::kItemColumns, each with its strict type.
Result<VaultItem> row_to_vault_item(const Statement& row);
// The same read without copying the texts; the view lasts until the next step.
Result<VaultItemView> read_vault_item_view(const Statement& row);

// The statements behind Database's saves and reads, on any connection to a
// vault: the schema check tries them on a scratch copy of a vault's schema.
// Saves the item; fails on an id that exists, and nothing is replaced.
Result<void> save_item(sqlite3* connection, const VaultItem& item);
// The item with `id`, or none.
Result<std::optional<VaultItem>> read_item(sqlite3* connection, std::string_view id);
// Appends one metered operation with its count to the usage log.
Result<void> append_usage(sqlite3* connection, std::string_view operation, std::uint32_t count);
// The usage log's sums per operation.
Result<UsageStats> sum_usage(sqlite3* connection);

// The statement that lists the vault, and its parameters: ?1 the LIKE
// pattern, ?2 the trigram index query when the index narrows this search, ?5
// the media type kept.
struct ListingStatement {
  std::string sql;     // the whole listing, newest first
  std::string filter;  // its WHERE clause alone
  std::optional<std::string> pattern;
  std::optional<std::string> index_query;
  std::optional<std::string> media_type;

  // One stretch of the listing, ?3 its length and ?4 where it starts. Ties in
  // creation time go by rowid, the order the creation-time index already
  // gives, so consecutive pages of an unchanged vault join up whatever plan
  // SQLite picks for them.
  std::string page_sql() const;
  // The number of items in the whole listing.
  std::string count_sql() const;
};

// A stretch of the listing: `limit` items from position `offset` (0 = the newest).
struct ListingPage {
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
};

// Builds the listing's statement; for a search it asks the index how many rows it finds.
// With a media type only items of that type ("image", "video") are listed.
Result<ListingStatement> listing_statement(sqlite3* connection, const std::optional<std::string>& search,
                                           bool favorites_only,
                                           const std::optional<std::string>& media_type = std::nullopt);

// The vault database: one SQLite connection behind one mutex. Every operation
// holds the mutex from its first statement to its last row, so operations of
// concurrent commands never interleave. A task that fails abnormally inside
// (an exception) poisons the lock: every later operation fails. Writes also
// wait while they are held (with_writes_held).
class Database {
 public:
  // Opens (creating it and its parent directory when missing) the database
  // file, runs the schema and adds missing columns.
  static Result<std::unique_ptr<Database>> open(std::filesystem::path path);

  // Whether the file can serve as the vault database: it opens as an SQLite
  // database, passes the integrity check, holds the vault_items table, nothing
  // that would harm saves (schema::find_harm) and a usage log with record
  // numbers left (checked read-only, so a refused file is left untouched), and
  // then takes the schema and column migrations as open() would.
  static Result<void> check_file(const std::filesystem::path& path);

  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Fails on an id that exists; nothing is replaced.
  Result<void> insert_vault_item(const VaultItem& item);
  // Newest first. `search` is matched with LIKE against prompt, caption and
  // tags ("%" and "_" act as wildcards); an empty text matches every item.
  Result<std::vector<VaultItem>> list_vault_items(const std::optional<std::string>& search, bool favorites_only);
  // The same listing as the JSON text of the items, written as the rows are
  // read; with a media type, of the items of that type only.
  Result<json::JsonText> list_vault_items_json(const std::optional<std::string>& search, bool favorites_only,
                                               const std::optional<std::string>& media_type = std::nullopt);
  // One page of that listing and the size of the whole, counted under the same
  // hold of the lock: {"total":N,"items":[...]}.
  Result<json::JsonText> list_vault_page_json(const std::optional<std::string>& search, bool favorites_only,
                                              ListingPage page,
                                              const std::optional<std::string>& media_type = std::nullopt);
  // The row as it was before the delete, or none when no row had the id (or
  // the row could not be read; it is deleted all the same).
  Result<std::optional<VaultItem>> delete_vault_item(std::string_view id);
  // The new favourite state. An unknown id fails with "Query returned no rows".
  Result<bool> toggle_favorite(std::string_view id);

  // Appends one metered operation with its count to the usage log.
  Result<void> record_usage(std::string_view operation, std::uint32_t count);
  Result<UsageStats> get_usage_stats();

  // Runs `procedure` while every write (insert, delete, favourite, usage)
  // waits; reads go on. A restore runs so: what is saved meanwhile goes into
  // the restored database, not into the one it replaces. `procedure` starts
  // once any write under way has ended. It may use the reads,
  // with_connection_closed and with_lock_held, never a write.
  Result<void> with_writes_held(const std::function<Result<void>()>& procedure);
  // Runs `procedure` with the mutex held and the connection closed, then opens
  // the connection again on the same path whatever the procedure answered. The
  // procedure's failure comes first, then the reopening's. A failed reopening
  // leaves the database without a connection. `procedure` must not call back
  // into the database.
  Result<void> with_connection_closed(const std::function<Result<void>()>& procedure);
  // Runs `procedure` with the mutex held and the connection idle, so no write
  // of the file is in progress. `procedure` must not call back into the database.
  Result<void> with_lock_held(const std::function<Result<void>()>& procedure);

 private:
  Database(std::filesystem::path path, Connection connection)
      : path_(std::move(path)), connection_(std::move(connection)) {}

  static Result<Connection> open_connection_at(const std::filesystem::path& path);

  // Runs the listing's statement (or one page of it) and hands each row to
  // `row`; the caller holds the mutex.
  Result<void> for_each_listed(const ListingStatement& listing, std::optional<ListingPage> page,
                               const std::function<Result<void>(const Statement&)>& row);
  // Appends the listed items (or one page of them) as a JSON array.
  Result<void> append_listed_json(const ListingStatement& listing, std::optional<ListingPage> page, std::string& out);

  enum class Access { Read, Write };

  // Takes the mutex (a write first waits while writes are held) and runs
  // `body`, unless the lock is poisoned.
  template <typename T>
  Result<T> locked(const std::function<Result<T>()>& body, Access access = Access::Read);
  template <typename T>
  Result<T> writing(const std::function<Result<T>()>& body);

  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable writes_resumed_;
  int writes_held_ = 0;
  bool poisoned_ = false;
  Connection connection_;
  // What a listing holds: its search and filters.
  struct ListingKey {
    std::optional<std::string> search;
    bool favorites_only = false;
    std::optional<std::string> media_type;
    bool operator==(const ListingKey&) const = default;
  };
  // The last whole listing and the bytes of its JSON.
  struct ListingSize {
    ListingKey key;
    std::size_t bytes = 0;
  };
  std::optional<ListingSize> last_listing_;
  // The last listing paged through, with its size, while the file is in the
  // state they were counted in: the pages of one search count it once.
  struct CountedListing {
    ListingKey key;
    DataVersion version;
    ListingStatement listing;
    std::int64_t total = 0;
  };
  std::optional<CountedListing> counted_;
};

}  // namespace pixorra::db
