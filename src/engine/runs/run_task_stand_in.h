#pragma once
// STAND-IN for the run task until "the run task and its end" lands: it runs
// nothing, records every statement as skipped, ends the run and its job and
// releases the tab. That issue replaces this file with the task that runs
// the statements on the tab's SQL session.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/async/async.h"
#include "core/sql/script_statement.h"
#include "engine/runs/run_context.h"
#include "engine/runs/run_record.h"
#include "engine/runs/start_run.h"
#include "engine/runs/tab_busy_guard.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"

namespace vesk::engine {

struct RunTaskStart {
  RunContext context;
  std::vector<core::ScriptStatement> statements;
  RunOrigin origin;
  std::chrono::steady_clock::time_point started;
  std::optional<std::uint64_t> timeout_secs;
  SharedRun run;
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  std::uint64_t generation = 0;
  bool atomic = false;
  std::uint8_t access = 0;
};

base::Async<void> run_task(EngineContext engine, RunTaskStart start, JobHandle job, TabBusyGuard guard);

}  // namespace vesk::engine
