#pragma once
// The end of a run: what the core's final reply means for the tab's
// session and the connection, the run's outcome, the tab released, the
// summary posted, the history row, the catalog after schema changes, and
// the job's end. The drop guard settles a run whose task was torn down.

#include <cstdint>
#include <optional>
#include <variant>

#include "base/async/async.h"
#include "base/json/value.h"
#include "core/run/run_event.h"
#include "core/run/sql_session.h"
#include "engine/runs/run_task.h"

namespace vesk::engine {

// The task's own state from its start to its end.
struct RunTaskState {
  RunTaskState(EngineContext engine, RunTaskStart start, JobHandle job, TabBusyGuard guard)
      : engine(std::move(engine)), start(std::move(start)), job(std::move(job)), guard(std::move(guard)) {}
  RunTaskState(const RunTaskState&) = delete;
  RunTaskState& operator=(const RunTaskState&) = delete;
  // The drop guard: a task torn down before its end releases the tab and
  // records "The run stopped unexpectedly" with a "failed" summary, posting
  // neither.
  ~RunTaskState();

  EngineContext engine;
  RunTaskStart start;
  JobHandle job;
  std::optional<TabBusyGuard> guard;
  bool on_session = false;
};

// How the run task's work ended.
struct SessionRunEnded {
  core::SessionRunResult result;
};
struct AtomicRunEnded {
  core::RunSummary summary;
};
struct RunRequestFailed {
  core::VeskError error;
};
struct WorkerStopped {};
struct EndedBeforeStart {};
struct SessionOpenFailed {
  core::VeskError error;
};
using RunFinal =
    std::variant<SessionRunEnded, AtomicRunEnded, RunRequestFailed, WorkerStopped, EndedBeforeStart, SessionOpenFailed>;

base::Async<void> end_run(RunTaskState& task, RunFinal final);

// The tab's state for the one a session reported; a state the session could
// not confirm means the session closed itself.
TransactionState tab_state_of(core::TransactionState state);

// Records a run-level error as the next statement's outcome, at the first
// statement's line; gives its "statement" payload. Takes the run's lock.
base::json::Value run_error_payload(RunRecord& run, core::VeskError error);

// The tab's transaction state from a session's report; an unknown state is a
// session that closed itself.
TransactionState tab_state_of(core::TransactionState state);

}  // namespace vesk::engine
