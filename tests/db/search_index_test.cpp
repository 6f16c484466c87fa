#include "db/search_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "support/temp_data_home.h"
#include "support/vault_sql.h"

namespace pixorra::db {
namespace {

using testing::kFirstReleaseVaultTable;
using testing::run_sql;
using testing::TempDir;

TEST(SearchIndexQuery, TrigramsOfTheLiteralRunsOrNoneWhenTheTextMustScan) {
  struct Case {
    std::string search;
    std::optional<std::string> query;
  };
  for (const auto& c : std::vector<Case>{
           {"zebra", R"("zeb" AND "bra")"},  // the last trigram covers the tail
           {"cat", R"("cat")"},
           {"golden hour", R"("gol" AND "den" AND " ho" AND "our")"},
           {"ab", std::nullopt},  // too short for a trigram: scanned
           {"", std::nullopt},
           {"c_t", std::nullopt},  // "_" splits into one-letter runs
           {"a%bcd", R"("bcd")"},  // wildcards split runs; short runs are left to LIKE
           {"%%%", std::nullopt},
           {"abc_def", R"("abc" AND "def")"},
           {"aaaaaa", R"("aaa")"},                            // one term per distinct trigram
           {"say \"hi\"", R"("say" AND " ""h" AND "hi""")"},  // quotes doubled inside the phrase
           {"Ünïcödé", R"("Ünï" AND "cöd" AND "ödé")"},       // characters, not bytes
           {std::string("cat\0dog", 7), R"("cat")"},          // LIKE reads the pattern up to a NUL
           {std::string("ab\0cdef", 7), std::nullopt},
           {"\xff\xfe\xfd", std::nullopt},  // not UTF-8: left to LIKE
       }) {
    EXPECT_EQ(search_index_query(c.search), c.query) << c.search;
  }
}

TEST(SearchIndexQuery, ALongTextUsesABoundedNumberOfTerms) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "word" + std::to_string(i) + " ";
  auto query = search_index_query(text);
  ASSERT_TRUE(query.has_value());
  std::size_t terms = 1;
  for (std::size_t at = query->find(" AND "); at != std::string::npos; at = query->find(" AND ", at + 1)) ++terms;
  EXPECT_EQ(terms, kMaxSearchIndexTerms);
}

// The rowids the index finds for an FTS query, as the list's statement asks it.
std::vector<std::int64_t> indexed_rowids(const std::filesystem::path& path, const std::string& query) {
  auto connection = open_connection(path).value();
  auto statement = Statement::prepare(connection.get(),
                                      "SELECT rowid FROM vault_items_search WHERE vault_items_search MATCH ?1 "
                                      "ORDER BY rowid")
                       .value();
  EXPECT_TRUE(statement.bind(1, std::string_view(query)));
  std::vector<std::int64_t> rowids;
  while (statement.step().value()) rowids.push_back(statement.integer(0).value());
  return rowids;
}

std::vector<std::int64_t> rowids_where(const std::filesystem::path& path, const std::string& where) {
  auto connection = open_connection(path).value();
  auto statement =
      Statement::prepare(connection.get(), "SELECT rowid FROM vault_items WHERE " + where + " ORDER BY rowid").value();
  std::vector<std::int64_t> rowids;
  while (statement.step().value()) rowids.push_back(statement.integer(0).value());
  return rowids;
}

TEST(SearchIndex, FollowsInsertsUpdatesAndDeletesOfAnyWriter) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  ASSERT_TRUE(Database::open(path).has_value());
  // Written through a connection of its own, as another program would.
  run_sql(path,
          "INSERT INTO vault_items (id, prompt, caption, file_path, tags, created_at) VALUES "
          "('a', 'a zebra', NULL, '/a', NULL, 't'), ('b', 'plain', 'zebra crossing', '/b', NULL, 't'), "
          "('c', 'plain', NULL, '/c', 'zebra', 't'), ('d', 'plain', NULL, '/d', NULL, 't')");
  EXPECT_EQ(indexed_rowids(path, R"("zeb")"), rowids_where(path, "id IN ('a', 'b', 'c')"));

  run_sql(path,
          "UPDATE vault_items SET prompt = 'no stripes' WHERE id = 'a';"
          "UPDATE vault_items SET caption = 'a zebra' WHERE id = 'd';"
          "UPDATE vault_items SET is_favorite = 1;"  // leaves the indexed columns alone
          "DELETE FROM vault_items WHERE id = 'c';");
  EXPECT_EQ(indexed_rowids(path, R"("zeb")"), rowids_where(path, "id IN ('b', 'd')"));
  EXPECT_EQ(indexed_rowids(path, R"("str")"), rowids_where(path, "id = 'a'"));

  // A row that moves to another rowid is found under its new one.
  run_sql(path, "UPDATE vault_items SET rowid = 1000 WHERE id = 'b'");
  EXPECT_EQ(indexed_rowids(path, R"("cro")"), (std::vector<std::int64_t>{1000}));

  // VACUUM keeps the rowids of a table with indexes, so the index still points at the right rows.
  run_sql(path, "VACUUM");
  EXPECT_EQ(indexed_rowids(path, R"("zeb")"), rowids_where(path, "id IN ('b', 'd')"));
  EXPECT_EQ(indexed_rowids(path, R"("cro")"), (std::vector<std::int64_t>{1000}));
}

TEST(SearchIndex, AnOlderDatabaseGainsTheIndexOverItsRowsAndKeepsItsTable) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  // A vault written before the index existed (or by a program that never made one).
  run_sql(path,
          std::string(kFirstReleaseVaultTable) +
              "INSERT INTO vault_items (id, prompt, file_path, created_at) VALUES ('old', 'an old zebra', '/f.png', "
              "'2024'), ('other', 'a horse', '/g.png', '2023');");
  auto schema_of = [&](const std::string& name) {
    auto connection = open_connection(path).value();
    auto statement = Statement::prepare(connection.get(), "SELECT sql FROM sqlite_master WHERE name = ?1").value();
    EXPECT_TRUE(statement.bind(1, std::string_view(name)));
    return statement.step().value() ? statement.optional_text(0).value() : std::nullopt;
  };
  for (int round = 0; round < 2; ++round) {
    auto db = Database::open(path);
    ASSERT_TRUE(db.has_value()) << db.error().display();
    auto found = (*db)->list_vault_items(std::string("zebra"), false).value();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "old");
  }
  EXPECT_EQ(indexed_rowids(path, R"("zeb")"), rowids_where(path, "id = 'old'"));
  // The table and the listing's indexes are as they were; only the index table and its triggers are added.
  auto table = schema_of("vault_items");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->find("fts"), std::string::npos);
  EXPECT_TRUE(schema_of("idx_vault_created").has_value());
  EXPECT_TRUE(schema_of("idx_vault_favorite").has_value());

  // A vault whose index lost a trigger (a foreign tool's doing) is indexed afresh.
  run_sql(path,
          "DROP TRIGGER vault_items_search_insert;"
          "INSERT INTO vault_items (id, prompt, file_path, created_at) VALUES ('new', 'zebra too', '/h', '2025')");
  // Everything but the index and its triggers stays exactly as it was.
  auto others = [&] {
    auto connection = open_connection(path).value();
    auto statement = Statement::prepare(connection.get(),
                                        "SELECT type, name, tbl_name, sql FROM sqlite_master "
                                        "WHERE name NOT LIKE 'vault\\_items\\_search%' ESCAPE '\\' ORDER BY name")
                         .value();
    std::vector<std::string> rows;
    while (statement.step().value()) {
      rows.push_back(statement.text(0).value() + " " + statement.text(1).value() + " " + statement.text(2).value() +
                     " " + statement.optional_text(3).value().value_or("-"));
    }
    return rows;
  };
  auto before = others();
  auto reopened = Database::open(path);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().display();
  EXPECT_EQ(indexed_rowids(path, R"("zeb")"), rowids_where(path, "id IN ('old', 'new')"));
  EXPECT_EQ(others(), before);
  // vault_items with its key's index, the listing's two indexes, usage_log and its sequence.
  EXPECT_EQ(before.size(), 6u) << ::testing::PrintToString(before);
}

// The search as the vault has always run it: LIKE over the three columns, no index.
std::vector<std::string> plain_like_ids(const std::filesystem::path& path, const std::string& search,
                                        bool favorites_only) {
  auto connection = open_connection(path).value();
  std::string sql = "SELECT id FROM vault_items WHERE 1=1";
  if (favorites_only) sql += " AND is_favorite = 1";
  sql += " AND (prompt LIKE ?1 OR caption LIKE ?1 OR tags LIKE ?1) ORDER BY created_at DESC";
  auto statement = Statement::prepare(connection.get(), sql).value();
  EXPECT_TRUE(statement.bind(1, std::string_view("%" + search + "%")));
  std::vector<std::string> ids;
  while (statement.step().value()) ids.push_back(statement.text(0).value());
  return ids;
}

TEST(SearchIndex, ListingFindsExactlyWhatThePlainLikeQueryFinds) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  auto db = Database::open(path).value();
  struct Row {
    const char* id;
    const char* prompt;
    std::optional<std::string> caption;
    std::optional<std::string> tags;
  };
  int n = 0;
  for (const auto& row : std::vector<Row>{
           {"fox", "A Red FOX at dusk", std::nullopt, std::nullopt},
           {"fox2", "a red fox", "Foxes", "edited"},
           {"accent-upper", "ÉCOLE DE NUIT", std::nullopt, std::nullopt},  // LIKE folds ASCII letters only
           {"accent-lower", "école de nuit", std::nullopt, std::nullopt},
           {"pct", "100% sure", std::nullopt, "format:quote-card"},
           {"under", "snake_case_name", std::nullopt, std::nullopt},
           {"quote", "say \"hi\" to 'them'", std::nullopt, std::nullopt},
           {"spaces", "  two  spaces  ", "   ", std::nullopt},
           {"caption-only", "x", "zebra crossing", std::nullopt},
           {"tags-only", "y", std::nullopt, "zebra,stripes"},
           {"split", "zeb", "ra", "bra"},  // the trigrams spread over columns, the text in none
           {"scrambled", "bra zeb", std::nullopt, std::nullopt},
           {"emoji", "🦓 zebra emoji 🦓", std::nullopt, std::nullopt},
           {"nul", "before", std::string("cat\0dog", 7), std::nullopt},  // LIKE stops at the NUL
           {"empty", "", "", ""},
           {"kelvin", "\u212A is kelvin", std::nullopt, std::nullopt},  // folds to "k" in the index only
       }) {
    VaultItem item;
    item.id = row.id;
    item.prompt = row.prompt;
    item.caption = row.caption;
    item.tags = row.tags;
    item.file_path = std::string("/media/") + row.id;
    item.is_favorite = n % 2 == 0;
    item.created_at = "2025-01-01T00:00:" + std::to_string(10 + n++) + "+00:00";
    ASSERT_TRUE(db->insert_vault_item(item));
  }
  // Rows that moved or changed after they were indexed, and enough others that
  // the index is worth using for the searches that find few rows.
  db.reset();
  run_sql(path,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
          "INSERT INTO vault_items (id, prompt, file_path, created_at) "
          "SELECT 'filler-' || i, 'filler number ' || i, '/f', printf('2024-06-01T%02d:%02d:00+00:00', i / 60, "
          "i % 60) FROM n;"
          "UPDATE vault_items SET prompt = 'zebra at last' WHERE id = 'fox';"
          "DELETE FROM vault_items WHERE id = 'fox2';"
          "INSERT INTO vault_items (id, prompt, caption, file_path, created_at) VALUES ('fox2', 'a grey wolf', "
          "'Foxes', '/m', '2025-01-01T00:00:59+00:00');");
  db = Database::open(path).value();

  for (const std::string& search : std::vector<std::string>{
           "zebra",
           "ZEBRA",
           "ZeBrA",
           "zeb",
           "ebr",
           "bra zeb",
           "zebra crossing",
           "fox",
           "FOXES",
           "red fox",
           "école",
           "ÉCOLE",
           "École",
           "cole",
           "COLE DE",
           "k is",
           "K IS",
           "\u212A is",
           "\u212a IS",
           "100%",
           "100% s",
           "0%s",
           "%",
           "_",
           "%%",
           "__",
           "%a%",
           "_e_",
           "s_a",
           "snake_case",
           "snake%name",
           "ake_cas",
           "case_name",
           "e\\_c",
           "say \"hi\"",
           "\"hi\"",
           "'them'",
           "'",
           "\"",
           "  two",
           "two  spaces  ",
           "   ",
           "  ",
           " ",
           "🦓",
           "🦓 z",
           "emoji 🦓",
           "cat",
           "dog",
           std::string("cat\0dog", 7),
           "wolf",
           "grey wolf",
           "at last",
           "zebra at",
           "edited",
           "format:",
           "quote-card",
           "e",
           "E",
           "ze",
           "",
       }) {
    for (bool favorites_only : {false, true}) {
      auto listed = db->list_vault_items(search, favorites_only);
      ASSERT_TRUE(listed.has_value()) << listed.error().display();
      std::vector<std::string> ids;
      for (const auto& item : *listed) ids.push_back(item.id);
      EXPECT_EQ(ids, plain_like_ids(path, search, favorites_only)) << '"' << search << "\" " << favorites_only;
    }
  }
}

TEST(SearchIndex, IsUsedOnlyWhereItNarrowsTheRowsEnough) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  ASSERT_TRUE(Database::open(path).has_value());
  run_sql(path,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 79) "
          "INSERT INTO vault_items (id, prompt, file_path, created_at) "
          "SELECT 'common-' || i, 'common text ' || i, '/f', 't' FROM n;"
          "INSERT INTO vault_items (id, prompt, file_path, created_at) VALUES ('rare', 'a zebra', '/z', 't');"
          "INSERT INTO vault_items (id, prompt, caption, file_path, created_at) "
          "SELECT 'some-' || i, 'some', 'caption', '/s', 't' FROM (SELECT 1 AS i UNION SELECT 2 UNION SELECT 3);");
  auto connection = open_connection(path).value();
  struct Case {
    std::string search;
    bool indexed;
  };
  for (const auto& c : std::vector<Case>{
           {"zebra", true},
           {"caption", true},  // 3 rows of 83: under an eighth
           {"common", false},  // nearly every row: the scan is cheaper
           {"text 1", false},  // "tex", "t 1" and "1" together still find more than an eighth
           {"ze", false},      // no trigram
           {"zebra crossing", true},
           {std::string(50'000, 'z'), false},  // too long for LIKE: left to LIKE to refuse
       }) {
    auto query = search_index_query_worth_using(connection.get(), c.search);
    ASSERT_TRUE(query.has_value()) << query.error().display();
    EXPECT_EQ(query->has_value(), c.indexed) << c.search.substr(0, 20);
  }
}

TEST(SearchIndex, ASearchTooLongForLikeFailsAsThePlainQueryDoes) {
  TempDir dir;
  auto path = dir.path() / "vault.db";
  auto db = Database::open(path).value();
  VaultItem item;
  item.id = "a";
  item.prompt = "short";
  item.file_path = "/a";
  item.created_at = "t";
  ASSERT_TRUE(db->insert_vault_item(item));
  // SQLite refuses LIKE patterns above 50,000 bytes; the index must not hide that by finding nothing.
  auto listed = db->list_vault_items(std::string(60'000, 'x'), false);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().display(), "Database error: LIKE or GLOB pattern too complex");
}

}  // namespace
}  // namespace pixorra::db
