#pragma once
// The engine's tab sessions and held runs, shared by every task that works
// on a query tab.
//
// Lock order: the workspace lock before `mutex`; `held_mutex`,
// `open_locks_mutex`, a run's mutexes, the table-state locks and the job
// registry's lock are each taken alone, after `mutex` was released. None is
// held across an await, a core request or a call into another registry.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/async/async_mutex.h"
#include "base/async/watch.h"
#include "engine/runs/run_record.h"
#include "engine/runs/tab_session.h"

namespace vesk::engine {

struct TabSessionTable {
  std::mutex mutex;
  std::map<TabKey, TabSession> sessions;

  // Run id (the run's job id) to the run whose results are held.
  std::mutex held_mutex;
  std::map<std::uint64_t, SharedRun> held_runs;

  // Serialises the opening of SQL sessions on each tab. A holder keeps it
  // until the session it asked for is the tab's or closed, so a tab never
  // has two sessions opening at once.
  std::mutex open_locks_mutex;
  std::map<TabKey, std::shared_ptr<base::AsyncMutex>> open_locks;

  std::atomic<bool> watcher_started{false};

  // Raised each time a tab's operation ends, so that a run waiting for a
  // server session place looks again for an idle session to close.
  base::WatchSender<std::uint64_t> operations_ended = base::watch_channel<std::uint64_t>(0).first;

  // Busy tokens and generations come from this one counter, so no token
  // equals a generation or another token. The first stamp is 1.
  std::uint64_t next_stamp() { return stamps_.fetch_add(1) + 1; }

 private:
  std::atomic<std::uint64_t> stamps_{0};
};

// The lock that serialises opening SQL sessions on the tab.
std::shared_ptr<base::AsyncMutex> tab_session_open_lock(TabSessionTable& table, TabKey tab);

}  // namespace vesk::engine
