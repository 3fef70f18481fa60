/*
 * Follows a session's transaction from the leading words of its finished statements.
 */
#include "core/run/session_transaction.h"

#include "core/run/transaction_words.h"

namespace vesk::core {

void track_session_transaction(const RunEvent& event, std::span<const ScriptStatement> statements,
                               SqlDialect dialect, SessionTransaction& state) {
  const auto* finished = std::get_if<RunEvent::StatementFinished>(&event.value);
  // Skipped and failed statements carry no outcome, so they leave the state alone.
  if (finished == nullptr || finished->result.outcome() == nullptr || finished->index >= statements.size()) return;
  const LeadingWords words = leading_words(statements[finished->index].text, dialect);
  if (opens_transaction(words)) {
    // The opening statement is not itself counted: BEGIN and two INSERTs give 2, and COMMIT
    // returns it to 0.
    state = {true, 0};
  } else if (ends_transaction(words)) {
    state = {false, 0};
  } else if (state.in_transaction) {
    ++state.statements_in_transaction;
  }
}

}  // namespace vesk::core
