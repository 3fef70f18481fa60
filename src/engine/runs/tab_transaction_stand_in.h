#pragma once
// STAND-IN for a query tab's transaction commands until they land: the
// checks that need no SQL session work (a busy tab, commit or rollback
// without a session); every command that would reach the session is
// refused as not available in this build.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "engine/runs/tab_session.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

enum class TabTransactionMode : std::uint8_t { Begin, Commit, Rollback };

struct TabTransactionDone {
  TabTransaction transaction;
  std::vector<std::string> warnings;
};

// The tab's state after the command, or the refusal text.
base::Async<std::expected<TabTransactionDone, std::string>> run_tab_transaction(EngineContext engine,
                                                                               std::uint64_t conn, std::uint64_t tab,
                                                                               TabTransactionMode mode);

}  // namespace vesk::engine
