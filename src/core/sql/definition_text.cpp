/*
 * Reads names, argument lists and constraints out of stored SQL definitions by walking their
 * tokens. `find_sqlite_named_constraint` has each table item split into clauses, then compares a
 * clause's keyword and its columns, which `constraint_columns` works out, with those wanted. The
 * other two readers work on tokens directly. Names come back unquoted, while clauses and argument
 * tokens stay as written.
 */
#include "core/sql/definition_text.h"

#include <algorithm>

#include "core/catalog/definition_scanning.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

std::vector<TokenText> sqlite_tokens(std::string_view text) {
  return significant_tokens(text, tokenize_sql(text, SqlDialect::Sqlite, false, false));
}

// Only the first token counts, so `"a" COLLATE NOCASE` gives a; text without tokens gives an empty
// name.
std::string first_token_unquoted(std::string_view text) {
  const std::vector<TokenText> tokens = sqlite_tokens(text);
  return tokens.empty() ? std::string() : unquote_identifier(tokens.front().text);
}

// The columns a constraint clause covers: its own column for a column
// constraint, else the names in the clause's first parenthesised list.
std::vector<std::string> constraint_columns(const TableItemClauses& item, std::string_view clause) {
  if (!item.head.empty()) return {first_token_unquoted(item.head)};
  std::vector<std::string> columns;
  for (const std::string& part : split_first_paren_list(clause)) columns.push_back(first_token_unquoted(part));
  return columns;
}

}  // namespace

// The token's kind is not checked, so the caller must point `index` at a name. `main."t1"` gives
// schema main and name t1.
std::optional<ObjectName> read_object_name(std::span<const TokenText> tokens, std::size_t index) {
  if (index >= tokens.size()) return std::nullopt;
  std::string first = unquote_identifier(tokens[index].text);
  if (index + 1 < tokens.size() && is_punct(tokens[index + 1], '.')) {
    if (index + 2 >= tokens.size()) return std::nullopt;
    return ObjectName{std::move(first), unquote_identifier(tokens[index + 2].text)};
  }
  return ObjectName{std::nullopt, std::move(first)};
}

std::optional<std::vector<std::string>> routine_argument_list(std::string_view definition, SqlDialect dialect,
                                                              std::string_view routine_name) {
  std::vector<TokenText> tokens = no_session_tokens(definition, dialect);
  std::erase_if(tokens, [](const TokenText& t) { return t.kind == SqlTokenKind::Semicolon; });
  std::size_t at = 0;
  while (at < tokens.size() && !ascii_iequals(tokens[at].text, routine_name)) ++at;
  // Covers both a name that was not found and one with nothing after it.
  if (at + 1 >= tokens.size()) return std::nullopt;
  ++at;
  while (at < tokens.size() && !is_punct(tokens[at], '(')) ++at;
  if (at == tokens.size()) return std::nullopt;
  std::vector<std::string> list;
  std::size_t depth = 0;
  for (; at < tokens.size(); ++at) {
    list.emplace_back(tokens[at].text);
    if (is_punct(tokens[at], '(')) {
      ++depth;
    } else if (is_punct(tokens[at], ')') && --depth == 0) {
      break;
    }
  }
  return list;
}

std::optional<NamedConstraint> find_sqlite_named_constraint(std::span<const std::string> items,
                                                            std::string_view keyword,
                                                            std::span<const std::string> columns) {
  for (const std::string& text : items) {
    const TableItemClauses item = scan_table_constraints(text);
    for (const std::string& clause : item.clauses) {
      const std::vector<TokenText> tokens = sqlite_tokens(clause);
      // The clause must open with CONSTRAINT, its name and the keyword, in that order; unnamed
      // constraints are passed over.
      if (tokens.size() < 3 || !is_word(tokens[0], "CONSTRAINT") || !ascii_iequals(tokens[2].text, keyword)) {
        continue;
      }
      const std::vector<std::string> covered = constraint_columns(item, clause);
      // The four-iterator form also compares lengths, so (a, b) does not match a search for (a).
      // Names are compared with letter case.
      if (std::equal(covered.begin(), covered.end(), columns.begin(), columns.end())) {
        return NamedConstraint{unquote_identifier(tokens[1].text), clause};
      }
    }
  }
  return std::nullopt;
}

}  // namespace vesk::core
