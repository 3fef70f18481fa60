/*
 * Gives other code its view of a tab's session record: a word for the transaction state, a blank
 * record stamped with its handle and generation, and a snapshot that tells whether a session is
 * open without giving its id.
 */
#include "engine/runs/tab_session.h"

namespace vesk::engine {

std::string_view transaction_state_word(TransactionState state) {
  switch (state) {
    case TransactionState::Idle:
      return "idle";
    case TransactionState::Open:
      return "open";
    case TransactionState::Failed:
      return "failed";
    case TransactionState::Closed:
      return "closed";
  }
  // Reached only by a value outside the four enumerators.
  return "idle";
}

TabSession new_tab_session(std::uint64_t conn, std::uint64_t generation) {
  TabSession session;
  session.session_connection = conn;
  session.generation = generation;
  return session;
}

TabTransaction transaction_snapshot(const TabSession& session) {
  return TabTransaction{.state = session.transaction,
                        .session_open = session.session.has_value(),
                        .pending_statements = session.pending_statements,
                        .notice = session.notice};
}

}  // namespace vesk::engine
