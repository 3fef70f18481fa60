/*
 * Sorts a statement into read, write or unclassified by matching keywords, without parsing it.
 * Opening parentheses are passed over, and the first word after them decides, unless it is WITH or
 * a MySQL SET STATEMENT prefix, where the word that counts comes later. Whatever matches no rule,
 * empty text included, stays unclassified.
 */
#include "core/sql/statement_class.h"

#include <array>

#include "core/sql/set_statement.h"
#include "core/sql/significant_token_walk.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

bool is_read_verb(std::string_view word, SqlDialect dialect) {
  for (std::string_view w : {"SELECT", "VALUES", "EXPLAIN", "SHOW"}) {
    if (ascii_iequals(word, w)) return true;
  }
  switch (dialect) {
    case SqlDialect::Postgres:
      return ascii_iequals(word, "TABLE");
    case SqlDialect::MySql:
      return ascii_iequals(word, "TABLE") || ascii_iequals(word, "DESC") || ascii_iequals(word, "DESCRIBE");
    case SqlDialect::Sqlite:
      return ascii_iequals(word, "PRAGMA");
  }
  return false;
}

bool is_with_read_verb(const TokenText& token) {
  return is_word(token, "TABLE") || is_word(token, "SELECT") || is_word(token, "VALUES");
}

}  // namespace

std::optional<std::string_view> write_verb(const TokenText& token) {
  // The returned view points at these literals and not at the token, so it stays valid after the
  // statement text is gone and is upper case however the verb was written.
  static constexpr std::array<std::string_view, 5> verbs = {"INSERT", "UPDATE", "DELETE", "MERGE", "REPLACE"};
  if (token.kind != SqlTokenKind::Word) return std::nullopt;
  for (std::string_view verb : verbs) {
    if (ascii_iequals(token.text, verb)) return verb;
  }
  return std::nullopt;
}

// In `WITH a AS (SELECT 1) DELETE FROM t` the inner SELECT stands at depth 1 and is passed over,
// so the result is 7, the index of DELETE. Depth counts from `with_index`, so the ")" closing a
// parenthesis opened before WITH finds it at zero and leaves it there.
std::optional<std::size_t> with_main_verb(std::span<const TokenText> tokens, std::size_t with_index) {
  std::size_t depth = 0;
  for (std::size_t i = with_index + 1; i < tokens.size(); ++i) {
    const TokenText& token = tokens[i];
    if (is_punct(token, '(')) {
      ++depth;
    } else if (is_punct(token, ')')) {
      if (depth > 0) --depth;
    } else if (depth == 0 && token.kind == SqlTokenKind::Word && (is_with_read_verb(token) || write_verb(token))) {
      return i;
    }
  }
  return std::nullopt;
}

StatementClass classify_statement(std::string_view text, SqlDialect dialect) {
  // Only WITH and SET STATEMENT need the whole statement (the main verb
  // comes after the common table expressions, or after FOR); every other
  // class is known from one word.
  SignificantTokenWalk walk(text, dialect);
  TokenText word;
  bool found = walk.next(word);
  while (found && is_punct(word, '(')) found = walk.next(word);
  if (!found || word.kind != SqlTokenKind::Word) return {};
  if (is_read_verb(word.text, dialect)) return {StatementClassKind::Read, {}};
  if (dialect == SqlDialect::MySql && ascii_iequals(word.text, "SET")) {
    TokenText second;
    if (!walk.next(second) || !is_word(second, "STATEMENT")) return {};
    const std::string_view body = statement_run_by(text, dialect);
    // A body as long as the text means no prefix was taken off; classifying it again would recurse
    // without end. A shorter body may itself start with SET STATEMENT, which the recursion
    // handles.
    return body.size() == text.size() ? StatementClass{} : classify_statement(body, dialect);
  }
  if (ascii_iequals(word.text, "WITH")) {
    const std::vector<TokenText> tokens = no_session_tokens(text, dialect);
    std::size_t first = 0;
    while (first < tokens.size() && is_punct(tokens[first], '(')) ++first;
    const auto main = with_main_verb(tokens, first);
    if (!main) return {};
    if (const auto verb = write_verb(tokens[*main])) return {StatementClassKind::Write, *verb};
    return {StatementClassKind::Read, {}};
  }
  if (const auto verb = write_verb(word)) return {StatementClassKind::Write, *verb};
  return {};
}

// Parentheses are not tracked, so a nested RETURNING counts too; one inside a string or a quoted
// name does not, as those tokens are not words.
bool has_returning_clause(std::string_view text, SqlDialect dialect) {
  SignificantTokenWalk walk(text, dialect);
  for (TokenText token; walk.next(token);) {
    if (is_word(token, "RETURNING")) return true;
  }
  return false;
}

}  // namespace vesk::core
