/*
 * Builds a statement's label from its leading tokens: the first word in upper case, plus the next
 * telling word after ALTER, CREATE or DROP.
 */
#include "core/sql/statement_label.h"

#include "core/sql/significant_token_walk.h"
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
  SignificantTokenWalk walk(text, dialect);
  TokenText token;
  // Opening parentheses are passed over, so "((select 1))" gives "SELECT".
  bool found = walk.next(token);
  while (found && is_punct(token, '(')) found = walk.next(token);
  if (!found || token.kind != SqlTokenKind::Word) return {};
  std::string label = ascii_upper(token.text);
  if (label == "START") return "START TRANSACTION";
  if (label != "ALTER" && label != "CREATE" && label != "DROP") return label;
  // Stops at the first word that is no modifier: "create or replace view v" passes OR and REPLACE
  // and gives "CREATE VIEW". When the tokens run out first, the bare verb is the label.
  while (walk.next(token)) {
    if (token.kind != SqlTokenKind::Word || is_label_modifier(token.text)) continue;
    label.push_back(' ');
    label.append(ascii_upper(token.text));
    break;
  }
  return label;
}

}  // namespace vesk::core
