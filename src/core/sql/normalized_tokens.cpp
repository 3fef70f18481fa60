/*
 * Runs the tokenizer over the text and rebuilds its tokens as pairs of kind and owned text, so two
 * texts can be compared with plain equality.
 */
#include "core/sql/normalized_tokens.h"

#include "base/text/white_space.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

std::vector<std::pair<SqlTokenKind, std::string>> normalized_tokens(std::string_view text, SqlDialect dialect) {
  std::vector<std::pair<SqlTokenKind, std::string>> out;
  for (const SqlToken& token : tokenize_sql(text, dialect, no_session_backslash_escapes(dialect), false)) {
    if (token.kind == SqlTokenKind::Space) continue;
    const std::string_view t = text.substr(token.start, token.end - token.start);
    switch (token.kind) {
      case SqlTokenKind::LineComment:
        out.emplace_back(token.kind, base::trim_white_space_end(t));
        break;
      case SqlTokenKind::Word:
        out.emplace_back(token.kind, ascii_lower(t));
        break;
      default:
        // Quoted names and strings keep their case and inner spacing here, so 'A' and 'a' stay
        // different.
        out.emplace_back(token.kind, t);
    }
  }
  return out;
}

}  // namespace vesk::core
