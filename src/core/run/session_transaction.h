#pragma once

#include <cstdint>
#include <span>

#include "core/engine/engine_kind.h"
#include "core/run/run_event.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// What an SQL session believes about its open transaction while a run goes on.
struct SessionTransaction {
  bool in_transaction = false;
  std::uint64_t statements_in_transaction = 0;

  friend bool operator==(const SessionTransaction&, const SessionTransaction&) = default;
};

// Updates `state` for one event of a run on the session. Only a statement
// that ran (a finished event with an outcome, at an index of `statements`)
// counts: BEGIN or START opens a transaction, COMMIT, END, ABORT or a ROLLBACK
// (not ROLLBACK TO) ends it, and any other statement inside a transaction
// counts one more.
void track_session_transaction(const RunEvent& event, std::span<const ScriptStatement> statements,
                               SqlDialect dialect, SessionTransaction& state);

}  // namespace vesk::core
