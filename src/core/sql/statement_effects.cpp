/*
 * Scans the tokens of SQL statements for what they would do to data: drop or truncate something,
 * write rows without a WHERE, or run code that the scan cannot see into. The checks go by leading
 * keywords and parenthesis depth, not by a parse. Two further scans gather table names, one from
 * DROP TABLE and TRUNCATE statements, the other from the outermost FROM clauses of a single
 * statement.
 */
#include "core/sql/statement_effects.h"

#include <algorithm>

#include "core/sql/set_statement.h"
#include "core/sql/sql_words.h"
#include "core/sql/token_utilities.h"
#include "core/sql/write_without_where.h"

namespace vesk::core {

namespace {

using Tokens = std::span<const TokenText>;

std::vector<TokenText> lex(std::string_view text, SqlDialect dialect, bool backslash_escapes, bool ansi_quotes) {
  return significant_tokens(text, tokenize_sql(text, dialect, backslash_escapes, ansi_quotes));
}

// The actions of ALTER TABLE that only drop a property of a column, which
// loses no data: DROP DEFAULT, DROP NOT NULL, DROP IDENTITY, DROP EXPRESSION.
bool alter_drops_something(Tokens tokens) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (is_punct(tokens[i], '(')) {
      ++depth;
    } else if (is_punct(tokens[i], ')')) {
      if (depth > 0) --depth;
    } else if (depth == 0 && is_word(tokens[i], "DROP")) {
      // A harmless DROP does not end the scan: in `ALTER TABLE t ALTER a DROP DEFAULT, DROP COLUMN
      // b` the first is passed over and the second gives true. A DROP with nothing after it counts
      // as a loss.
      const bool harmless = i + 1 < tokens.size() && (is_word(tokens[i + 1], "DEFAULT") || is_word(tokens[i + 1], "NOT") ||
                                                      is_word(tokens[i + 1], "IDENTITY") ||
                                                      is_word(tokens[i + 1], "EXPRESSION"));
      if (!harmless) return true;
    }
  }
  return false;
}

// Needs at least one token, since it reads the front one unchecked; the caller skips empty
// statements first.
std::optional<StatementEffect> destructive_effect(Tokens tokens) {
  const TokenText& first = tokens.front();
  if (is_word(first, "TRUNCATE")) {
    const std::size_t at = skip_keywords(tokens, 1, {"TABLE", "ONLY"});
    return StatementEffect{StatementEffectKind::Destructive, "TRUNCATE", read_dotted_name(tokens, at).name};
  }
  if (is_word(first, "ALTER") && tokens.size() > 1 && is_word(tokens[1], "TABLE")) {
    const std::size_t at = skip_keywords(tokens, 2, {"IF", "EXISTS", "ONLY"});
    if (!alter_drops_something(tokens)) return std::nullopt;
    return StatementEffect{StatementEffectKind::Destructive, "ALTER TABLE \u2026 DROP", read_dotted_name(tokens, at).name};
  }
  if (is_word(first, "DROP")) {
    std::string label = "DROP";
    if (tokens.size() > 1 && tokens[1].kind == SqlTokenKind::Word) label += " " + ascii_upper(tokens[1].text);
    // TABLE is in the list for kinds of two words: `DROP FOREIGN TABLE t` is labelled "DROP
    // FOREIGN", and the name is still read from `t`.
    const std::size_t at = skip_keywords(tokens, 2, {"IF", "EXISTS", "CONCURRENTLY", "TABLE"});
    return StatementEffect{StatementEffectKind::Destructive, std::move(label), read_dotted_name(tokens, at).name};
  }
  return std::nullopt;
}

// The code of a PostgreSQL DO body written as '...' or $tag$...$tag$.
std::optional<std::string> do_body_code(std::string_view body) {
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  if (body.size() >= 2 && body.front() == '\'' && body.back() == '\'') {
    std::string code;
    const std::string_view inside = body.substr(1, body.size() - 2);
    for (std::size_t i = 0; i < inside.size(); ++i) {
      code.push_back(inside[i]);
      // A doubled quote stands for one: the first is kept and the second skipped, so `'a''b'`
      // yields `a'b`.
      if (inside[i] == '\'' && i + 1 < inside.size() && inside[i + 1] == '\'') ++i;
    }
    return code;
  }
  if (!body.empty() && body.front() == '$') {
    const std::size_t close = body.find('$', 1);
    if (close == std::string_view::npos) return std::nullopt;
    // `tag` is the length of the whole delimiter, both dollar signs included. For `$x$ab$x$` it is
    // 3, and 8 - 2 * 3 leaves the two bytes `ab`. The test below keeps that unsigned subtraction
    // from wrapping when the body is too short for two delimiters.
    const std::size_t tag = close + 1;
    if (body.size() < 2 * tag) return std::nullopt;
    return std::string(body.substr(tag, body.size() - 2 * tag));
  }
  return std::nullopt;
}

std::optional<WriteWithoutWhere> do_block_write(Tokens tokens) {
  // Takes the first string token wherever it stands, so a LANGUAGE clause may come before the
  // body. The search starts after DO, which requires a non-empty `tokens`.
  const auto body = std::find_if(tokens.begin() + 1, tokens.end(),
                                 [](const TokenText& t) { return t.kind == SqlTokenKind::String; });
  if (body == tokens.end()) return std::nullopt;
  const std::optional<std::string> code = do_body_code(body->text);
  if (!code) return std::nullopt;
  // The block's own text is PL/pgSQL: lexed as plain PostgreSQL.
  const std::vector<TokenText> inner = lex(*code, SqlDialect::Postgres, false, false);
  return find_write_without_where(inner, true);
}

StatementEffect unfiltered(WriteWithoutWhere found) {
  return {StatementEffectKind::UnfilteredWrite, std::move(found.verb), std::move(found.table)};
}

}  // namespace

// One statement can add several effects, and the effects keep the order of the statements. The
// flags must fit the session the script is meant for, as they decide where strings end.
std::vector<StatementEffect> assess_statement_effects(std::span<const ScriptStatement> statements, SqlDialect dialect,
                                                      bool backslash_escapes, bool ansi_quotes) {
  std::vector<StatementEffect> effects;
  for (const ScriptStatement& statement : statements) {
    const std::vector<TokenText> lexed = lex(statement.text, dialect, backslash_escapes, ansi_quotes);
    // `tokens` is only a window onto `lexed`, which has to outlive it. The loop below moves its
    // start forward, once for each nested SET STATEMENT prefix.
    Tokens tokens(lexed);
    // What SET STATEMENT ... FOR runs is the statement after FOR.
    while (auto body = set_statement_body(tokens, dialect)) tokens = tokens.subspan(*body);
    if (tokens.empty()) continue;
    // Remembers the count so that opaque code is reported only when no check found anything more
    // exact: a DO block with an unfiltered DELETE inside gives the unfiltered write alone, one
    // with no finding gives the opaque entry.
    const std::size_t before = effects.size();
    const bool first_is_word = tokens.front().kind == SqlTokenKind::Word;
    if (first_is_word) {
      if (auto effect = destructive_effect(tokens)) effects.push_back(std::move(*effect));
    }
    if (auto found = find_write_without_where(tokens, false)) effects.push_back(unfiltered(std::move(*found)));
    if (dialect == SqlDialect::Postgres && is_word(tokens.front(), "DO")) {
      if (auto found = do_block_write(tokens)) effects.push_back(unfiltered(std::move(*found)));
    }
    if (effects.size() == before && first_is_word) {
      const std::string word = ascii_upper(tokens.front().text);
      if (word == "DO" || word == "EXECUTE" || word == "CALL" || word == "EXEC") {
        effects.push_back({StatementEffectKind::OpaqueCode, word, std::nullopt});
      }
    }
  }
  return effects;
}

// Joins the names in order of first appearance: `DROP TABLE a, b` followed by `TRUNCATE b, c`
// gives "a, b, c". Other statements are passed over, and when no name is found the result is none,
// not an empty string.
std::optional<std::string> dropped_table_names(std::span<const std::string> statements, SqlDialect dialect,
                                               bool backslash_escapes, bool ansi_quotes) {
  std::vector<std::string> names;
  for (const std::string& statement : statements) {
    const std::vector<TokenText> tokens = lex(statement, dialect, backslash_escapes, ansi_quotes);
    if (tokens.empty() || tokens.front().kind != SqlTokenKind::Word) continue;
    std::size_t at;
    if (is_word(tokens.front(), "DROP") && tokens.size() > 1 && is_word(tokens[1], "TABLE")) {
      at = skip_keywords(tokens, 2, {"IF", "EXISTS"});
    } else if (is_word(tokens.front(), "TRUNCATE")) {
      at = skip_keywords(tokens, 1, {"TABLE"});
    } else {
      continue;
    }
    while (true) {
      // ONLY is skipped before each name, not just the first, since a list may repeat it, as in
      // `TRUNCATE ONLY a, ONLY b`.
      DottedName name = read_dotted_name(tokens, skip_keywords(tokens, at, {"ONLY"}));
      // A missing name, as after a trailing comma, ends this statement's list but keeps the names
      // already gathered.
      if (name.name.empty()) break;
      // Duplicates are found by exact text, so names that differ in case both stay. The move
      // empties only the string; `name.next` is still good below.
      if (std::find(names.begin(), names.end(), name.name) == names.end()) names.push_back(std::move(name.name));
      if (name.next >= tokens.size() || !is_punct(tokens[name.next], ',')) break;
      at = name.next + 1;
    }
  }
  if (names.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

// Records the one name directly after each outermost FROM, so `SELECT * FROM a, b WHERE x = 1`
// gives only `a`, with `has_where` set. Both sides of a UNION add their table, and repeated names
// are kept. A subquery after FROM adds nothing, and a WHERE inside parentheses does not count.
FromTablesAndWhere from_tables_and_where(std::string_view text, SqlDialect dialect) {
  const std::vector<TokenText> tokens = no_session_tokens(text, dialect);
  FromTablesAndWhere out;
  // Signed: a stray ")" leaves the rest of the statement nested.
  long depth = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenText& token = tokens[i];
    if (is_punct(token, '(')) {
      ++depth;
    } else if (is_punct(token, ')')) {
      --depth;
    } else if (depth == 0 && is_word(token, "FROM") && i + 1 < tokens.size() &&
               (tokens[i + 1].kind == SqlTokenKind::Word || tokens[i + 1].kind == SqlTokenKind::QuotedIdent)) {
      DottedName name = read_dotted_name(tokens, i + 1);
      out.tables.push_back(std::move(name.name));
      // Stops one short because the loop adds one: with FROM at 2 and `s.t` at 3 to 5, `next` is
      // 6, `i` becomes 5, and the scan goes on at 6, where a WHERE may stand.
      i = name.next - 1;
    } else if (depth == 0 && is_word(token, "WHERE")) {
      out.has_where = true;
    }
  }
  return out;
}

}  // namespace vesk::core
