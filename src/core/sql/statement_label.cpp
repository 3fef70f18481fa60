#include "core/sql/statement_label.h"

#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

// Modifiers between ALTER/CREATE/DROP and the kind of object they act on.
bool is_label_modifier(std::string_view word) {
  for (std::string_view m : {"IF", "OR", "NOT", "TEMP", "LOCAL", "EXISTS", "GLOBAL", "UNIQUE", "REPLACE", "UNLOGGED",
                             "RECURSIVE", "TEMPORARY"}) {
    if (ascii_iequals(word, m)) return true;
  }
  return false;
}

}  // namespace

std::string statement_label(std::string_view text, SqlDialect dialect) {
  const std::vector<TokenText> tokens = no_session_tokens(text, dialect);
  std::size_t first = 0;
  while (first < tokens.size() && is_punct(tokens[first], '(')) ++first;
  if (first == tokens.size() || tokens[first].kind != SqlTokenKind::Word) return {};
  std::string label = ascii_upper(tokens[first].text);
  if (label == "START") return "START TRANSACTION";
  if (label != "ALTER" && label != "CREATE" && label != "DROP") return label;
  for (std::size_t i = first + 1; i < tokens.size(); ++i) {
    if (tokens[i].kind != SqlTokenKind::Word || is_label_modifier(tokens[i].text)) continue;
    label.push_back(' ');
    label.append(ascii_upper(tokens[i].text));
    break;
  }
  return label;
}

}  // namespace vesk::core
