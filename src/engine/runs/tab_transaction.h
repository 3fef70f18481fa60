#pragma once
// BEGIN, COMMIT and ROLLBACK on a query tab's SQL session: the one
// operation behind the owner's transaction buttons. Other pieces call it
// `run_tab_transaction` too.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "engine/runs/tab_session.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Told when a COMMIT reached the database and no answer says how it ended.
inline constexpr std::string_view commit_outcome_unknown_warning =
    "The connection dropped during COMMIT, so the changes may or may not be saved. Check the data before you run "
    "this again.";

enum class TabTransactionMode : std::uint8_t { Begin, Commit, Rollback };

struct TabTransactionDone {
  TabTransaction transaction;
  // In the order they arose: a session that could not open, the statement's
  // error or the database's notices.
  std::vector<std::string> warnings;
};

// The tab's state after the command, or the refusal text. Refusals come in
// a fixed order: the connection, a tab moved to another database, a busy
// tab (checked before its session may be closed), no record, the state.
// A failure once the command reached the session is a warning, not an
// error: the transaction's state then says what is left.
base::Async<std::expected<TabTransactionDone, std::string>> run_tab_transaction(EngineContext engine,
                                                                               std::uint64_t conn, std::uint64_t tab,
                                                                               TabTransactionMode mode);

}  // namespace vesk::engine
