/*
 * Copies the engine's transaction state into its wire record; the state is cast by number, so both
 * enums must number their states alike.
 */
#include "server/wire/tab_transaction_dto.h"

#include "engine/runs/tab_session.h"

namespace vesk::server {

TabTransactionDto tab_transaction_dto(const engine::TabTransaction& state) {
  return TabTransactionDto{static_cast<TransactionStateDto>(state.state), state.pending_statements,
                           state.session_open, state.notice};
}

}  // namespace vesk::server
