/*
 * Walks the tokens of one statement from left to right and reports the first UPDATE or DELETE with
 * no WHERE of its own, or the first MERGE with an updating or deleting action. A verb counts only
 * where begins_statement accepts its position, so ON DELETE CASCADE and SELECT ... FOR UPDATE pass
 * by. has_where and merge_write then look ahead from the verb and track parentheses, so a clause
 * of a nested or enclosing statement is not credited to the wrong verb.
 */
#include "core/sql/write_without_where.h"

#include <algorithm>

#include "core/sql/sql_words.h"
#include "core/sql/token_utilities.h"

namespace vesk::core {

namespace {

bool word_in(const TokenText& token, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return is_word(token, w); });
}

bool begins_statement(std::span<const TokenText> tokens, std::size_t at, bool block) {
  if (at == 0) return true;
  const TokenText& before = tokens[at - 1];
  // Covers a data change inside a WITH, as in WITH d AS (DELETE FROM t RETURNING id) SELECT ...
  if (is_punct(before, '(')) return true;
  if (is_punct(before, ')')) {
    // After a closing parenthesis a verb starts a statement only if the first word of the tokens
    // is EXPLAIN or WITH: EXPLAIN (ANALYZE) DELETE FROM t, or WITH c AS (...) UPDATE t.
    const auto first_word = std::find_if(tokens.begin(), tokens.end(),
                                         [](const TokenText& t) { return t.kind == SqlTokenKind::Word; });
    if (first_word != tokens.end() && word_in(*first_word, {"EXPLAIN", "WITH"})) return true;
  }
  if (word_in(before, {"EXPLAIN", "ANALYZE", "ANALYSE", "VERBOSE"})) return true;
  return block && (before.kind == SqlTokenKind::Semicolon || word_in(before, {"THEN", "ELSE", "LOOP", "BEGIN"}));
}

// Scans from `from` to the end of the statement the verb begins; true when a
// WHERE stands at its own level.
bool has_where(std::span<const TokenText> tokens, std::size_t from) {
  std::size_t depth = 0;
  for (std::size_t i = from; i < tokens.size(); ++i) {
    const TokenText& token = tokens[i];
    if (is_punct(token, '(')) {
      ++depth;
    } else if (is_punct(token, ')')) {
      // This parenthesis was opened before the verb. In WITH d AS (DELETE FROM t) SELECT * FROM d
      // WHERE id = 1 the scan stops here, so the outer WHERE does not count for the DELETE.
      if (depth == 0) return false;
      --depth;
    } else if (depth == 0) {
      if (token.kind == SqlTokenKind::Semicolon) return false;
      // A WHERE in a subquery is one level deeper and is passed over: UPDATE t SET a = (SELECT b
      // FROM u WHERE u.id = 1) still has none.
      if (is_word(token, "WHERE")) return true;
    }
  }
  return false;
}

// A MERGE whose WHEN MATCHED actions update or delete: which rows its ON
// condition matches cannot be told from the text, so it counts as a write
// of every row of its target.
std::optional<WriteWithoutWhere> merge_write(std::span<const TokenText> tokens, std::size_t merge) {
  // INTO and ONLY are both optional, so the name starts one to three tokens after MERGE.
  const std::size_t at = merge + 1 < tokens.size() && is_word(tokens[merge + 1], "INTO") ? merge + 2 : merge + 1;
  const std::size_t name_at = at < tokens.size() && is_word(tokens[at], "ONLY") ? at + 1 : at;
  std::size_t depth = 0;
  for (std::size_t i = merge + 1; i < tokens.size(); ++i) {
    const TokenText& token = tokens[i];
    if (is_punct(token, '(')) {
      ++depth;
    } else if (is_punct(token, ')')) {
      if (depth == 0) break;
      --depth;
    } else if (depth == 0) {
      if (token.kind == SqlTokenKind::Semicolon) break;
      if (is_word(token, "THEN") && i + 1 < tokens.size() && word_in(tokens[i + 1], {"UPDATE", "DELETE"})) {
        return WriteWithoutWhere{"MERGE", read_dotted_name(tokens, name_at).name};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<WriteWithoutWhere> find_write_without_where(std::span<const TokenText> tokens, bool block) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (is_word(tokens[i], "MERGE") && begins_statement(tokens, i, block)) {
      if (auto found = merge_write(tokens, i)) return found;
    }
    const bool update = is_word(tokens[i], "UPDATE");
    if (!update && !is_word(tokens[i], "DELETE")) continue;
    if (!begins_statement(tokens, i, block)) continue;
    std::size_t at = i + 1;
    while (at < tokens.size()) {
      if (word_in(tokens[at], {"ONLY", "LOW_PRIORITY", "IGNORE", "QUICK", "FROM"})) {
        ++at;
      } else if (update && is_word(tokens[at], "OR")) {
        at += 2;  // SQLite's UPDATE OR REPLACE and its kin
      } else {
        break;
      }
    }
    // A verb that has its WHERE does not end the search, since a later one among the same tokens
    // may lack it.
    if (has_where(tokens, i + 1)) continue;
    return WriteWithoutWhere{update ? "UPDATE" : "DELETE", read_dotted_name(tokens, at).name};
  }
  return std::nullopt;
}

}  // namespace vesk::core
