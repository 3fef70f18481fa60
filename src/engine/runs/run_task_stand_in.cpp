/*
 * Ends a run without executing any statement: each one is recorded as skipped, a zero-time summary
 * is stored, and then the job completes and the tab is released and published.
 */
#include "engine/runs/run_task_stand_in.h"

#include "engine/runs/tab_sessions.h"

namespace vesk::engine {

base::Async<void> run_task(EngineContext engine, RunTaskStart start, JobHandle job, TabBusyGuard guard) {
  {
    // One lock spans the outcomes and the summary, so a reader holding control_mutex never meets a
    // summary with half the entries.
    std::lock_guard lock(start.run->control_mutex);
    RunControl& control = start.run->control;
    for (std::size_t i = 0; i < start.statements.size(); ++i) {
      control.outcomes.push_back(StatementResult{.outcome = SkippedResult{.reason = 1},
                                                 .statement = i,
                                                 .set = 1,
                                                 .elapsed_ms = 0,
                                                 .start_line = start.statements[i].start_line});
    }
    control.summary = RunEnd{.stopped_at = std::nullopt, .total_ms = 0, .cancelled = false};
  }
  job.registry()->post(job.id(), JobOutcome::completed());
  guard.release();
  publish_tab_state(engine, start.conn, start.tab);
  // Last, so a waiter on the run's results sees the tab free and the job ended.
  run_control_cancel(*start.run);
  co_return;
}

}  // namespace vesk::engine
