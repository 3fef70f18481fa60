#include "engine/sessions/job_requests.h"

#include <algorithm>

#include "engine/sessions/core_requests.h"
#include "engine/tables/table_states.h"
#include "engine/store/job_registry.h"

namespace vesk::engine {

void track_job_request(const EngineState& engine, const JobHandle& job, std::uint64_t request_id) {
  bool cancel_now = true;
  {
    auto held = job.registry()->lock();
    auto it = held.jobs().find(job.id());
    if (it != held.jobs().end()) {
      auto& ids = it->second.request_ids;
      if (std::find(ids.begin(), ids.end(), request_id) == ids.end()) ids.push_back(request_id);
      cancel_now = it->second.cancel_requested;
    }
  }
  if (cancel_now) send_cancel(engine, request_id);
}

std::vector<std::uint64_t> take_job_entry(TableJobMap& jobs, std::uint64_t job_id) {
  auto node = jobs.extract(job_id);
  if (!node) return {};
  std::vector<std::uint64_t> ids = std::move(node.mapped().further);
  if (node.mapped().in_flight) ids.push_back(*node.mapped().in_flight);
  return ids;
}

void cancel_table_job_requests(const EngineState& engine, std::uint64_t handle, const TableKey& table,
                               std::uint64_t job_id) {
  std::shared_ptr<TableState> state = table_state_get(*engine.tables, handle, table.schema, table.name);
  if (!state) return;
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard guard(state->mutex);
    ids = take_job_entry(state->job_requests, job_id);
  }
  for (std::uint64_t id : ids) send_cancel(engine, id);
}

std::uint64_t stop_tab_jobs(const EngineState& engine, std::uint64_t handle, std::uint64_t tab) {
  std::vector<std::uint64_t> ids;
  {
    auto held = engine.jobs->lock();
    for (const auto& [id, entry] : held.jobs()) {
      if (entry.scope.conn == handle && entry.scope.tab == tab) ids.push_back(id);
    }
  }
  std::uint64_t cancelled = 0;
  for (std::uint64_t id : ids) {
    if (engine.jobs->cancel(id)) ++cancelled;
  }
  return cancelled;
}

}  // namespace vesk::engine
