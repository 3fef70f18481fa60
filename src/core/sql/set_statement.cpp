/*
 * Finds the statement that a SET STATEMENT ... FOR wraps, by token index or, peeling nested
 * wrappers in a loop, as a slice of the text.
 */
#include "core/sql/set_statement.h"

#include <vector>

#include "core/sql/sql_words.h"

namespace vesk::core {

std::optional<std::size_t> set_statement_body(std::span<const TokenText> tokens, SqlDialect dialect) {
  if (dialect != SqlDialect::MySql || tokens.size() < 2 || !is_word(tokens[0], "SET") ||
      !is_word(tokens[1], "STATEMENT")) {
    return std::nullopt;
  }
  std::size_t depth = 0;
  for (std::size_t i = 2; i < tokens.size(); ++i) {
    if (is_punct(tokens[i], '(')) {
      ++depth;
    } else if (is_punct(tokens[i], ')')) {
      if (depth > 0) --depth;
    } else if (depth == 0 && is_word(tokens[i], "FOR")) {
      // In SET STATEMENT a = 1 FOR SELECT 1 the FOR is token 5, so 6 is returned; after a trailing
      // FOR the index equals tokens.size().
      return i + 1;
    }
  }
  return std::nullopt;
}

std::string_view statement_run_by(std::string_view text, SqlDialect dialect) {
  if (dialect != SqlDialect::MySql) return text;
  for (;;) {
    const std::vector<TokenText> tokens = no_session_tokens(text, dialect);
    const std::optional<std::size_t> body = set_statement_body(tokens, dialect);
    if (!body || *body >= tokens.size()) return text;
    // The subtraction needs token texts that point into text itself.
    text.remove_prefix(static_cast<std::size_t>(tokens[*body].text.data() - text.data()));
  }
}

}  // namespace vesk::core
