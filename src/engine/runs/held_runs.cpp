/*
 * Keeps runs and per-tab open locks in the engine's shared session table, each map under its own
 * mutex, and hands out shared handles that stay valid after the mutex is released.
 */
#include "engine/runs/held_runs.h"

#include "engine/runs/tab_session_table.h"

namespace vesk::engine {

std::shared_ptr<base::AsyncMutex> tab_session_open_lock(TabSessionTable& table, TabKey tab) {
  std::lock_guard guard(table.open_locks_mutex);
  // The first call for a tab creates its lock; later calls get the same one, so openers of one tab
  // exclude each other.
  auto& lock = table.open_locks[tab];
  if (!lock) lock = std::make_shared<base::AsyncMutex>();
  return lock;
}

SharedRun find_held_run(const EngineState& engine, std::uint64_t run_id) {
  TabSessionTable& table = *engine.tab_sessions;
  std::lock_guard guard(table.held_mutex);
  auto it = table.held_runs.find(run_id);
  return it == table.held_runs.end() ? nullptr : it->second;
}

void hold_run(const EngineState& engine, SharedRun run) {
  TabSessionTable& table = *engine.tab_sessions;
  // Declared before the guard, so it is destroyed after the unlock: a replaced run's last handle
  // never runs its destructor under held_mutex.
  SharedRun replaced;
  std::lock_guard guard(table.held_mutex);
  replaced = std::exchange(table.held_runs[run->job_id], std::move(run));
}

SharedRun drop_held_run(const EngineState& engine, std::uint64_t run_id) {
  TabSessionTable& table = *engine.tab_sessions;
  std::lock_guard guard(table.held_mutex);
  // An unknown id gives an empty node, hence null.
  auto node = table.held_runs.extract(run_id);
  return node ? std::move(node.mapped()) : nullptr;
}

ResultLookupError result_lookup_error(ResultLookupFailure failure) {
  switch (failure) {
    case ResultLookupFailure::NotHeld:
      return {"superseded", "That run's results are no longer held. Run the query again."};
    case ResultLookupFailure::NoRows:
      return {"notFound", "That result has no rows"};
    case ResultLookupFailure::Outside:
      return {"refused", "That row or column is outside the result"};
  }
  return {"refused", "That row or column is outside the result"};
}

}  // namespace vesk::engine
