/*
 * Lexes a statement on demand, skipping trivia; tokens are views into the caller's text, which
 * must outlive them.
 */
#include "core/sql/significant_token_walk.h"

#include "core/sql/sql_words.h"

namespace vesk::core {

SignificantTokenWalk::SignificantTokenWalk(std::string_view text, SqlDialect dialect)
    : text_(text), lexer_(text, dialect, no_session_backslash_escapes(dialect), false) {}

bool SignificantTokenWalk::next(TokenText& token) {
  SqlToken raw;
  while (lexer_.next(raw)) {
    if (is_trivia(raw.kind)) continue;
    // Offsets fit text_ because the lexer reads the same view.
    token = TokenText{text_.substr(raw.start, raw.end - raw.start), raw.line, raw.kind};
    return true;
  }
  return false;
}

}  // namespace vesk::core
