/*
 * Scans the statement's tokens once, left to right, holding the last name seen, and stops at the
 * first name whose predecessor is UPDATE, FROM or INTO.
 */
#include "core/sql/statement_target.h"

#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

bool is_name(const TokenText& token) {
  return token.kind == SqlTokenKind::Word || token.kind == SqlTokenKind::QuotedIdent;
}

}  // namespace

std::string statement_target_table(std::string_view text, SqlDialect dialect) {
  const std::vector<TokenText> tokens = no_session_tokens(text, dialect);
  const TokenText* previous_name = nullptr;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!is_name(tokens[i])) continue;
    if (previous_name != nullptr &&
        (is_word(*previous_name, "UPDATE") || is_word(*previous_name, "FROM") || is_word(*previous_name, "INTO"))) {
      // "schema.table" (or "db.schema.table"): the last part names the table.
      while (i + 2 < tokens.size() && is_punct(tokens[i + 1], '.') && is_name(tokens[i + 2])) i += 2;
      // For UPDATE shop.orders the loop above moves i from shop to orders, so orders is returned.
      return std::string(tokens[i].text);
    }
    previous_name = &tokens[i];
  }
  return {};
}

}  // namespace vesk::core
