/*
 * Breaks SQL text into comparable tokens in a single left-to-right pass. sql_tokens skips spaces
 * and comments, folds bare words through fold_name and keeps quoted text as written. A caller that
 * wants quoted and bare names to match must then pass each token through name_of_token, since
 * "Tags" and tags are still different tokens before that.
 */
#include "db/sql_tokens.h"

namespace pixorra::db {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Letters, digits, "_", "$" and every byte of a multi-byte UTF-8 character.
bool is_word(char c) {
  auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         u >= 0x80;
}

// Where the quoted text that starts at `from` ends (past its closing quote; a
// doubled quote stays inside), or the end of `sql` when it is never closed.
std::size_t quoted_end(std::string_view sql, std::size_t from) {
  char close = sql[from] == '[' ? ']' : sql[from];
  std::size_t i = from + 1;
  while (i < sql.size()) {
    if (sql[i] == close) {
      // A bracketed name has no escape, so its first ] ends it. With the other quotes a doubled
      // one is stepped over, which keeps 'it''s' a single token.
      if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return sql.size();
}

}  // namespace

std::vector<std::string> sql_tokens(std::string_view sql) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (is_space(c)) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      auto end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(i, 2) == "/*") {
      auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      auto end = quoted_end(sql, i);
      tokens.emplace_back(sql.substr(i, end - i));
      i = end;
    } else if (is_word(c)) {
      auto start = i;
      while (i < sql.size() && is_word(sql[i])) ++i;
      tokens.push_back(fold_name(sql.substr(start, i - start)));
    } else {
      tokens.emplace_back(1, c);
      ++i;
    }
  }
  return tokens;
}

std::string fold_name(std::string_view name) {
  std::string folded(name);
  for (auto& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return folded;
}

std::string name_of_token(std::string_view token) {
  // The length test stops a lone quote, left by a name never closed, from counting as its own
  // closing quote. Single-quoted strings fall through with their quotes on.
  bool quoted = token.size() >= 2 && (token.front() == '"' || token.front() == '[' || token.front() == '`') &&
                token.back() == (token.front() == '[' ? ']' : token.front());
  return quoted ? fold_name(token.substr(1, token.size() - 2)) : std::string(token);
}

}  // namespace pixorra::db
