/*
 * Collects all tokens of the lexer first and drops trivia in a separate pass, so callers can have
 * either list.
 */
#include "core/sql/tokenizer.h"

#include "core/sql/sql_lexer.h"

namespace vesk::core {

std::vector<SqlToken> tokenize_sql(std::string_view text, SqlDialect dialect, bool backslash_escapes,
                                   bool ansi_quotes) {
  std::vector<SqlToken> tokens;
  SqlLexer lexer(text, dialect, backslash_escapes, ansi_quotes);
  SqlToken token;
  while (lexer.next(token)) tokens.push_back(token);
  return tokens;
}

std::vector<TokenText> significant_tokens(std::string_view text, std::span<const SqlToken> tokens) {
  std::vector<TokenText> out;
  out.reserve(tokens.size());
  for (const SqlToken& token : tokens) {
    if (is_trivia(token.kind)) continue;
    // The offsets only fit the text that was tokenized, and the slices last only as long as its
    // storage.
    out.push_back({text.substr(token.start, token.end - token.start), token.line, token.kind});
  }
  return out;
}

}  // namespace vesk::core
