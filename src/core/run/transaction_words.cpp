/*
 * Recognises transaction statements from their wording alone. leading_words gathers up to three
 * upper-cased words, which opens_transaction and ends_transaction compare; is_transaction_command
 * goes by statement_label instead and needs no LeadingWords.
 */
#include "core/run/transaction_words.h"

#include <algorithm>

#include "core/sql/significant_token_walk.h"
#include "core/sql/sql_words.h"
#include "core/sql/statement_label.h"

namespace vesk::core {

LeadingWords leading_words(std::string_view text, SqlDialect dialect) {
  LeadingWords result;
  std::size_t found = 0;
  SignificantTokenWalk walk(text, dialect);
  for (TokenText token; walk.next(token);) {
    if (token.kind != SqlTokenKind::Word) continue;
    result.words[found] = ascii_upper(token.text);
    // Stopping here keeps `found` inside the array and leaves the rest of a long statement unread.
    if (++found == result.words.size()) break;
  }
  return result;
}

bool opens_transaction(const LeadingWords& words) { return words.first() == "BEGIN" || words.first() == "START"; }

bool ends_transaction(const LeadingWords& words) {
  const std::string& first = words.first();
  if (first == "COMMIT" || first == "END" || first == "ABORT") return true;
  // The third word matters when another stands between: ROLLBACK WORK TO a gives ROLLBACK, WORK,
  // TO and does not end the transaction.
  return first == "ROLLBACK" && words.words[1] != "TO" && words.words[2] != "TO";
}

bool is_transaction_command(std::string_view text, SqlDialect dialect) {
  static constexpr std::string_view commands[] = {"XA",     "END",      "BEGIN",     "ABORT",
                                                  "COMMIT", "RELEASE",  "ROLLBACK",  "SAVEPOINT",
                                                  "START TRANSACTION"};
  const std::string label = statement_label(text, dialect);
  return std::ranges::find(commands, label) != std::end(commands);
}

}  // namespace vesk::core
