/*
 * Listens for table state changes in one background task and, when a handle's access changes,
 * refreshes the SQL sessions of the tabs on it. If the handle is gone, its sessions are orphaned
 * or dropped; otherwise each tab goes through close_tab_session with the mode the handle now
 * allows. Sessions and opening locks have separate mutexes, which are not held together here. Keys
 * are copied out under the mutex and worked on after its release, so a session may be gone by the
 * time its turn comes.
 */
#include "engine/sessions/tab_session_watcher.h"

#include <chrono>
#include <set>
#include <vector>

#include "base/async/race.h"
#include "base/async/sleep.h"
#include "base/async/task.h"
#include "engine/connections/database_labels.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/job_requests.h"
#include "engine/sessions/tab_run_marks.h"

namespace vesk::engine {

namespace {

// The handle is gone: a session whose run still goes on, or whose
// transaction was open or failed, is closed in place and orphaned, so the
// tab takes it over and the owner sees what was discarded; the others go.
void close_sessions_of_lost_handle(const EngineContext& engine, std::uint64_t handle) {
  TabSessionTable& table = *engine->tab_sessions;
  {
    // These go whatever their use count; an opening that still shares one keeps the lock object
    // alive by itself.
    std::lock_guard guard(table.open_locks_mutex);
    std::erase_if(table.open_locks, [handle](const auto& entry) { return entry.first.conn == handle; });
  }
  std::vector<TabKey> keys;
  {
    std::lock_guard guard(table.mutex);
    for (const auto& [key, session] : table.sessions) {
      if (key.conn == handle) keys.push_back(key);
    }
  }
  for (const TabKey& key : keys) {
    (void)stop_tab_jobs(*engine, key.conn, key.tab);
    std::optional<std::uint64_t> last_run;
    {
      std::lock_guard guard(table.mutex);
      auto it = table.sessions.find(key);
      if (it != table.sessions.end()) last_run = it->second.last_run;
    }
    bool run_going_on = false;
    // Looked up with the table mutex released. A run that is no longer held counts as ended.
    if (last_run) {
      if (SharedRun run = find_held_run(*engine, *last_run)) run_going_on = !run_has_ended(*run);
    }
    std::optional<std::uint64_t> closed_session;
    std::optional<std::uint64_t> dropped_run;
    {
      std::lock_guard guard(table.mutex);
      auto it = table.sessions.find(key);
      // The session was removed while the mutex was free, so there is nothing to close and the
      // tab's marks are left alone.
      if (it == table.sessions.end()) continue;
      TabSession& record = it->second;
      // The number is moved out of the record here, and the core session is closed further down,
      // after the mutex is released.
      closed_session = std::exchange(record.session, std::nullopt);
      if (run_going_on || transaction_is_open(record.transaction)) {
        record.busy.reset();
        record.generation = table.next_stamp();
        // An open transaction becomes Closed and gets the notice. A record that was Closed already
        // stays so, and any other becomes Idle: a run going on outside a transaction sets no
        // notice.
        if (transaction_is_open(record.transaction)) {
          record.transaction = TransactionState::Closed;
          record.notice = std::string(closed_session_notice);
        } else if (record.transaction != TransactionState::Closed) {
          record.transaction = TransactionState::Idle;
        }
        record.pending_statements = 0;
        record.catalog_changed = false;
        record.orphaned = true;
      } else {
        dropped_run = record.last_run;
        table.sessions.erase(it);
      }
    }
    // Set only when the record was erased; a kept record still refers to its run through last_run.
    if (dropped_run) drop_tab_run(*engine, *dropped_run);
    if (closed_session) close_core_sql_session(*engine, *closed_session);
    (void)mark_tab_run_state(engine, key.tab, false, false, std::nullopt);
  }
}

}  // namespace

void refresh_tab_sessions(const EngineContext& engine, std::uint64_t handle) {
  TabSessionTable& table = *engine->tab_sessions;
  std::vector<std::uint64_t> tabs;
  {
    std::lock_guard guard(table.mutex);
    for (const auto& [key, session] : table.sessions) {
      if (key.conn == handle) tabs.push_back(key.tab);
    }
  }
  if (tabs.empty()) return;
  // An empty result means the handle no longer exists, which is what sends its sessions down the
  // lost-handle path.
  auto access = connection_env_title(*engine, handle);
  if (!access) {
    close_sessions_of_lost_handle(engine, handle);
    return;
  }
  const SessionMode mode = access->locked ? SessionMode::ReadOnly : SessionMode::Writable;
  for (std::uint64_t tab : tabs) close_tab_session(engine, handle, tab, access->handle, mode, true);
}

// Matches on key.tab, not on key.conn: `owner` is the tab or agent number, and the handles
// collected are the connections it has sessions on.
void close_sessions_on_connection(const EngineContext& engine, std::uint64_t owner) {
  TabSessionTable& table = *engine->tab_sessions;
  std::vector<std::uint64_t> handles;
  {
    std::lock_guard guard(table.mutex);
    for (const auto& [key, session] : table.sessions) {
      if (key.tab == owner) handles.push_back(key.conn);
    }
  }
  for (std::uint64_t handle : handles) (void)reset_tab_session(engine, handle, owner);
  // The owner's opening locks go with its sessions (a closed tab's would
  // stay for as long as its connection), unless an opening holds one now.
  std::lock_guard guard(table.open_locks_mutex);
  // A use count of 1 is the map's own reference. At 2 or more an opening shares the lock, and the
  // entry stays.
  std::erase_if(table.open_locks,
                [owner](const auto& entry) { return entry.first.tab == owner && entry.second.use_count() == 1; });
}

// Holds the engine weakly so that this task does not keep it alive, but the table strongly, which
// is what makes the use count below a sign of shutdown.
base::Async<void> run_tab_session_watcher(std::weak_ptr<EngineState> engine, std::shared_ptr<TabSessionTable> table,
                                          base::BroadcastReceiver<TableStateChange> changes) {
  for (;;) {
    // Only this task holds the table: the engine is shutting down.
    if (table.use_count() == 1) co_return;
    // The one-second sleep bounds the wait, so the use count is checked again even when no change
    // arrives. Index 1 means the sleep won.
    auto next = co_await base::race(changes.recv(), base::sleep_for(std::chrono::seconds(1)));
    if (next.index() == 1) continue;
    base::BroadcastRecv<TableStateChange> change = std::move(std::get<0>(next));
    EngineContext live = engine.lock();
    if (!live) co_return;
    if (change) {
      if (const auto* access = std::get_if<HandleAccessChange>(&*change)) refresh_tab_sessions(live, access->handle);
      continue;
    }
    if (change.error().kind == base::BroadcastRecvError::Kind::Closed) co_return;
    // What a lagged receiver missed is unknown, so every handle with sessions is refreshed. The
    // set folds tabs together: sessions on handles 5, 3 and 3 give one refresh of 3, then one of
    // 5.
    std::set<std::uint64_t> handles;
    {
      std::lock_guard guard(table->mutex);
      for (const auto& [key, session] : table->sessions) handles.insert(key.conn);
    }
    for (std::uint64_t handle : handles) refresh_tab_sessions(live, handle);
  }
}

void ensure_tab_session_watcher(const EngineContext& engine) {
  // The exchange returns the old value, so just the first caller sees false and spawns, even when
  // several call at once. The subscription is made in this call, before the task first runs.
  if (engine->tab_sessions->watcher_started.exchange(true)) return;
  (void)base::spawn(engine->executor,
                    run_tab_session_watcher(engine, engine->tab_sessions, engine->tables->subscribe()));
}

}  // namespace vesk::engine
