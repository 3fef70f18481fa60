#pragma once  // Notes on this area: docs/engine/runs.md
// The run task: it opens or reuses the tab's SQL session (or sends an
// atomic run as one script), turns the core's run events into job payloads
// in the core's order, and hands the final reply to the run's end.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/async/async.h"
#include "base/async/async_mutex.h"
#include "core/bridge/core_request.h"
#include "core/sql/script_statement.h"
#include "engine/runs/run_context.h"
#include "engine/runs/run_record.h"
#include "engine/runs/start_run.h"
#include "engine/runs/tab_busy_guard.h"
#include "engine/runs/tab_session.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"

namespace vesk::engine {

// What the run start hands to its task.
struct RunTaskStart {
  RunContext context;
  std::vector<core::ScriptStatement> statements;
  RunOrigin origin;
  std::chrono::steady_clock::time_point started;
  std::optional<std::uint64_t> timeout_secs;
  SharedRun run;
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  std::uint64_t generation = 0;  // of the tab's session record at registration
  bool atomic = false;
  std::uint8_t access = 0;  // 0: read only
};

// Never awaited: the run's job is how callers follow it.
base::Async<void> run_task(EngineContext engine, RunTaskStart start, JobHandle job, TabBusyGuard guard);

// The tab a run asked a session for, as the run saw it.
struct LateSession {
  TabKey key;
  std::uint64_t generation = 0;
  std::uint64_t session_connection = 0;
  bool read_only = false;
};

// For a run stopped while its session was opening: once the session has
// opened, the tab takes it over when it still has none under the same
// generation (its next run reuses it), otherwise it is closed. `opening` is
// the tab's open lock, held until then; any other reply is dropped.
base::Async<void> close_late_session(EngineContext engine, core::CoreReplyReceiver reply, LateSession late,
                                     base::AsyncMutex::Guard opening);

// A statement's result from the core as the run keeps it. Row lists are
// made unshared, so fetching more rows may grow one in place while nobody
// else holds it.
StatementOutcome statement_outcome_of(core::StatementResult result);

// The log line's words for an outcome: "1 row", "UPDATE · 3 rows", the
// command, the database's words of an error, "Skipped".
std::string outcome_log_text(const StatementOutcome& outcome);

}  // namespace vesk::engine
