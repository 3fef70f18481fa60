/*
 * Finds the places in a script where a value must be bound, by matching token shapes instead of
 * searching raw text. `collect_bind_parameters` tokenizes each statement and drops trivia, then
 * takes a Parameter token as it is and joins a lone ":" with the word after it. For that second
 * form `colon_may_start_name` judges the token before the colon, and the keyword table decides
 * when that token is a word. The resulting offsets are relative to their own statement, not to the
 * script.
 */
#include "core/sql/bind_parameters.h"

#include <algorithm>
#include <array>

#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

// Words after which ":name" is a placeholder although the colon follows a word.
constexpr std::array<std::string_view, 118> parameter_keywords = {
    "SELECT",  "FROM",      "WHERE",      "JOIN",     "LEFT",     "RIGHT",     "INNER",     "OUTER",    "CROSS",
    "FULL",    "ON",        "USING",      "GROUP",    "BY",       "HAVING",    "ORDER",     "ASC",      "DESC",
    "LIMIT",   "OFFSET",    "WITH",       "RECURSIVE", "AS",      "DISTINCT",  "ALL",       "UNION",    "INTERSECT",
    "EXCEPT",  "INSERT",    "INTO",       "VALUES",   "UPDATE",   "SET",       "DELETE",    "RETURNING", "CREATE",
    "ALTER",   "DROP",      "TABLE",      "INDEX",    "VIEW",     "DATABASE",  "SCHEMA",    "IF",       "EXISTS",
    "NOT",     "NULL",      "TRUE",       "FALSE",    "AND",      "OR",        "IN",        "IS",       "LIKE",
    "ILIKE",   "BETWEEN",   "CASE",       "WHEN",     "THEN",     "ELSE",      "END",       "CAST",     "COALESCE",
    "COUNT",   "SUM",       "AVG",        "MIN",      "MAX",      "OVER",      "PARTITION", "ROWS",     "RANGE",
    "CURRENT", "ROW",       "PRECEDING",  "FOLLOWING", "FETCH",   "FIRST",     "ONLY",      "EXPLAIN",  "ANALYZE",
    "SHOW",    "DESCRIBE",  "PRAGMA",     "BEGIN",    "COMMIT",   "ROLLBACK",  "SAVEPOINT", "RELEASE",  "CONFLICT",
    "DO",      "NOTHING",   "DEFAULT",    "PRIMARY",  "KEY",      "FOREIGN",   "REFERENCES", "CHECK",   "UNIQUE",
    "INT",     "INTEGER",   "BIGINT",     "SMALLINT", "DECIMAL",  "NUMERIC",   "BOOLEAN",   "BOOL",     "TEXT",
    "VARCHAR", "CHAR",      "REAL",       "DOUBLE",   "PRECISION", "TIMESTAMP", "DATE",     "TIME",     "JSON",
    "UUID",
};

// The table is in upper case, but the comparison ignores ASCII letter case, so "where" matches as
// well.
bool is_parameter_keyword(std::string_view word) {
  return std::any_of(parameter_keywords.begin(), parameter_keywords.end(),
                     [&](std::string_view k) { return ascii_iequals(word, k); });
}

// Gives a view into `text`, valid only as long as the statement text is.
std::string_view text_of(std::string_view text, const SqlToken& token) {
  return text.substr(token.start, token.end - token.start);
}

// Whether a colon after `before` can start a placeholder: not after a value
// or a closing bracket (a cast, a slice) and not right after a plain word.
bool colon_may_start_name(std::string_view text, const SqlToken* before) {
  if (before == nullptr) return true;
  switch (before->kind) {
    case SqlTokenKind::Number:
    case SqlTokenKind::String:
    case SqlTokenKind::QuotedIdent:
      return false;
    // `WHERE :id` passes because WHERE is in the table; `a :id` does not. Placeholders after a
    // keyword that the table lacks go unseen.
    case SqlTokenKind::Word:
      return is_parameter_keyword(text_of(text, *before));
    case SqlTokenKind::Other: {
      const std::string_view t = text_of(text, *before);
      // Refusing ":" handles the cast `x::int`: the word touches the second colon, and the token
      // before that one is the first colon. Operators, "," and "(" let a name follow.
      return t != ")" && t != ":" && t != "]";
    }
    default:
      return true;
  }
}

}  // namespace

std::vector<BindParameter> collect_bind_parameters(std::span<const ScriptStatement> statements, SqlDialect dialect,
                                                   bool backslash_escapes, bool ansi_quotes) {
  std::vector<BindParameter> out;
  // Declared outside the loop so that numbering runs on: two "?" in the first statement and one in
  // the second give ?1, ?2 and ?3.
  std::uint64_t question_marks = 0;
  for (std::size_t index = 0; index < statements.size(); ++index) {
    const std::string_view text = statements[index].text;
    std::vector<SqlToken> tokens = tokenize_sql(text, dialect, backslash_escapes, ansi_quotes);
    // Tokens keep their byte offsets after this, so the `start == token.end` test below still sees
    // removed white space, and `: name` gives no placeholder.
    std::erase_if(tokens, [](const SqlToken& t) { return is_trivia(t.kind); });
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const SqlToken& token = tokens[i];
      const std::string_view t = text_of(text, token);
      if (token.kind == SqlTokenKind::Parameter) {
        std::string name = t == "?" ? "?" + std::to_string(++question_marks) : std::string(t);
        out.push_back({std::move(name), index, token.start, token.end});
      } else if (token.kind == SqlTokenKind::Other && t == ":" && i + 1 < tokens.size() &&
                 tokens[i + 1].kind == SqlTokenKind::Word && tokens[i + 1].start == token.end &&
                 colon_may_start_name(text, i > 0 ? &tokens[i - 1] : nullptr)) {
        const SqlToken& word = tokens[i + 1];
        // The range covers colon and name together. The word needs no skipping, since a Word token
        // matches neither branch on the next turn.
        out.push_back({":" + std::string(text_of(text, word)), index, token.start, word.end});
      }
    }
  }
  return out;
}

}  // namespace vesk::core
