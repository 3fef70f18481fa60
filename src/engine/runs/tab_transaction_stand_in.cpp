#include "engine/runs/tab_transaction_stand_in.h"

#include "engine/runs/tab_sessions.h"

namespace vesk::engine {

base::Async<std::expected<TabTransactionDone, std::string>> run_tab_transaction(EngineContext engine,
                                                                               std::uint64_t conn, std::uint64_t tab,
                                                                               TabTransactionMode mode) {
  // The busy check comes before the session is looked at, so a running
  // query's session is never touched.
  if (tab_is_busy(*engine, conn, tab)) co_return std::unexpected(std::string("A query is running in this tab. Stop it first."));
  const TabTransaction state = tab_transaction_state(*engine, conn, tab);
  if (mode != TabTransactionMode::Begin && !state.session_open) {
    co_return std::unexpected(std::string("There is no open transaction in this tab."));
  }
  co_return std::unexpected(std::string("Transactions are not available in this build"));
}

}  // namespace vesk::engine
