/*
 * Keeps hub.running, the map from a job number to the agent statement it runs, and cancels jobs
 * through the job registry. The functions that stop runs gather job numbers under session_mutex
 * and cancel only after letting go of it, so no cancel happens with that mutex held.
 */
#include "engine/agents/agent_running.h"

#include <mutex>
#include <utility>
#include <vector>

#include "engine/store/job_registry.h"

namespace vesk::engine {

namespace {

// A call dropped before it read its run's end leaves its entry behind; it
// goes once the job has. The two locks are taken one after the other.
std::vector<std::uint64_t> ended_jobs(const EngineState& engine, AgentHub& hub) {
  std::vector<std::uint64_t> noted;
  {
    std::lock_guard guard(hub.session_mutex);
    for (const auto& entry : hub.running) noted.push_back(entry.first);
  }
  std::vector<std::uint64_t> ended;
  auto held = engine.jobs->lock();
  for (std::uint64_t job : noted) {
    if (!held.jobs().contains(job)) ended.push_back(job);
  }
  return ended;
}

void stop_jobs(const EngineState& engine, const std::vector<std::uint64_t>& jobs) {
  for (std::uint64_t job : jobs) (void)engine.jobs->cancel(job);
}

}  // namespace

void enter_running_statement(const EngineContext& engine, std::uint64_t job, RunningAgentStatement statement) {
  AgentHub& hub = *engine->agents;
  const std::vector<std::uint64_t> gone = ended_jobs(*engine, hub);
  bool ended = false;
  {
    std::lock_guard guard(hub.session_mutex);
    for (std::uint64_t old : gone) hub.running.erase(old);
    // Checked under the same lock as the insert. The session's end marks it ended under this mutex
    // before it looks for runs to stop, so a run is either found there or stopped here.
    ended = hub.ended.contains(statement.session_id);
    if (!ended) hub.running.insert_or_assign(job, std::move(statement));
  }
  if (ended) stop_jobs(*engine, {job});
}

bool leave_running_statement(AgentHub& hub, std::uint64_t job) {
  std::lock_guard guard(hub.session_mutex);
  auto found = hub.running.find(job);
  if (found == hub.running.end()) return false;
  // Read before the erase, which makes the iterator invalid.
  const bool stopped = found->second.stopped_for_access;
  hub.running.erase(found);
  return stopped;
}

void stop_statements_at_access(const EngineContext& engine, std::string_view connection_id, AgentAccess access) {
  AgentHub& hub = *engine->agents;
  std::vector<std::uint64_t> jobs;
  {
    std::lock_guard guard(hub.session_mutex);
    for (auto& [job, statement] : hub.running) {
      if (statement.connection_id != connection_id || statement.goes_on_at[static_cast<std::size_t>(access)]) {
        continue;
      }
      // Set before the cancel goes out, so the call that wakes from it finds the reason in
      // leave_running_statement. The entry stays in the map until then.
      statement.stopped_for_access = true;
      jobs.push_back(job);
    }
  }
  stop_jobs(*engine, jobs);
}

void stop_statements_of_session(const EngineContext& engine, std::string_view session_id) {
  AgentHub& hub = *engine->agents;
  std::vector<std::uint64_t> jobs;
  {
    std::lock_guard guard(hub.session_mutex);
    for (const auto& [job, statement] : hub.running) {
      if (statement.session_id == session_id) jobs.push_back(job);
    }
  }
  stop_jobs(*engine, jobs);
}

}  // namespace vesk::engine
