#pragma once
// The core requests sent for jobs and for open tables' loads, so that
// stopping a job stops its requests in the core; and ending one tab's jobs.

#include <cstdint>
#include <vector>

#include "engine/state/engine_state.h"
#include "engine/tables/table_key.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {

class JobHandle;

// Records the request under the job. A request of a job that is gone or
// already cancelled is cancelled at once, so it never runs on unnoticed.
void track_job_request(const EngineState& engine, const JobHandle& job, std::uint64_t request_id);

// Cancels the requests one job has in flight on an open table.
void cancel_table_job_requests(const EngineState& engine, std::uint64_t handle, const TableKey& table,
                               std::uint64_t job_id);

// Removes the job's entry: its further request ids, then the one in flight.
std::vector<std::uint64_t> take_job_entry(TableJobMap& jobs, std::uint64_t job_id);

// Cancels every job of the tab on the handle; the jobs stay listed until
// their owners end them. Gives how many were cancelled.
std::uint64_t stop_tab_jobs(const EngineState& engine, std::uint64_t handle, std::uint64_t tab);

}  // namespace vesk::engine
