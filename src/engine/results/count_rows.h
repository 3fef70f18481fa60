#pragma once
// Counting every row a held result's statement returns: the statement runs
// again on its tab inside a COUNT query, and the total is kept with the run.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "base/async/oneshot.h"
#include "core/error/vesk_error.h"
#include "engine/results/fetch_more.h"
#include "engine/results/held_result_source.h"
#include "engine/runs/tab_busy_guard.h"
#include "engine/state/engine_state.h"
#include "engine/store/job_registry.h"

namespace vesk::engine {

// "SELECT COUNT(*) FROM (\n<sql>\n) AS vesk_count".
std::string count_sql(std::string_view sql);

// Checks that the result can be counted, takes the tab's busy mark and
// starts the "countAll" job.
core::Result<StartedResultJob<std::uint64_t>> count_result_rows(EngineContext engine, std::uint64_t run_id,
                                                                std::uint64_t result_index);

// The counting task; nobody awaits it.
base::Async<void> count_rows_task(EngineContext engine, HeldResultSource source, TabBusyGuard guard, JobHandle job,
                                  std::uint64_t run_id, std::uint64_t result_index,
                                  base::OneshotSender<core::Result<std::uint64_t>> done);

}  // namespace vesk::engine
