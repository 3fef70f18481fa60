/*
 * Keeps the tabs' records in step with the SQL sessions open in the core. Most functions find a
 * record under the table's mutex, change it there and carry the session id out in a local; the
 * core is told to close it, and the tab's marks are published, only after the mutex is free. A
 * caller passes the generation it took the tab with, and a record stamped anew since then ignores
 * its update. Making room, switching connection or access, ending transactions and resetting a tab
 * all take sessions away by this pattern.
 */
#include "engine/runs/tab_sessions.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/worker_pool.h"
#include "core/bridge/core_client.h"
#include "core/bridge/core_request.h"
#include "core/engine/server_session_budget.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/run_context.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_transactions.h"
#include "engine/sessions/job_requests.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/tab_run_marks.h"
#include "engine/store/job_registry.h"
#include "engine/tables/edit_commands.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

void close_core_sql_session(const EngineState& engine, std::uint64_t session) {
  (void)core::send_core_request(engine.core.requests,
                                core::CoreRequest(core::requests::CloseSqlSession{.session = session}));
}

base::Async<void> close_core_sql_session_and_wait(EngineContext engine, std::uint64_t session) {
  core::CoreReplyReceiver reply = core::send_core_request(
      engine->core.requests, core::CoreRequest(core::requests::CloseSqlSession{.session = session}));
  (void)co_await reply.recv();
}

base::Async<void> make_room_for_tab_session(EngineContext engine, std::uint64_t session_connection, TabKey asking) {
  TabSessionTable& table = *engine->tab_sessions;
  // Each pass closes at most one session, then counts afresh: the mutex was free during the wait,
  // so other tabs may have opened or closed sessions meanwhile.
  for (;;) {
    std::optional<TabKey> evicted;
    std::optional<std::uint64_t> session;
    {
      std::lock_guard guard(table.mutex);
      std::size_t held = 0;
      std::size_t agents_held = 0;
      // The owner's run takes an idle agent session's place before an idle
      // tab's of the owner: an agent opens its session again when it next
      // asks, while the owner's tab would lose its session state. An agent
      // makes room among agents' sessions only, once they hold the agents'
      // share of the places.
      const bool owner_asks = asking.tab < first_agent_session_number;
      const TabSession* oldest = nullptr;
      const TabSession* oldest_agent = nullptr;
      std::optional<TabKey> agent_key;
      for (const auto& [key, record] : table.sessions) {
        // Places are counted by the handle the session was opened on, not by `key.conn`: a tab
        // unlocked for editing takes its place on the writable handle.
        if (!record.session || record.session_connection != session_connection) continue;
        // Counted before the filter below, since the asking tab's own session and busy ones take
        // up places even though they cannot be closed.
        ++held;
        if (key.tab >= first_agent_session_number) ++agents_held;
        if (key == asking || record.transaction != TransactionState::Idle || tab_busy_job_live(*engine, record)) {
          continue;
        }
        // Generations come from a rising counter, so the lowest is the oldest. Running a statement
        // does not renew it: this is the record stamped longest ago, not the one least recently
        // used.
        if (!oldest || record.generation < oldest->generation) {
          oldest = &record;
          evicted = key;
        }
        if (key.tab >= first_agent_session_number && (!oldest_agent || record.generation < oldest_agent->generation)) {
          oldest_agent = &record;
          agent_key = key;
        }
      }
      // With an idle tab at generation 3 and idle agents at 7 and 9, an owner's run closes agent 7
      // although the tab is older. Without an idle agent it closes the tab.
      if (owner_asks && agent_key) evicted = agent_key;
      // Assigned even when empty, so an agent that finds no idle agent session closes nothing,
      // rather than the owner's tab picked above.
      if (!owner_asks) evicted = agent_key;
      const bool full = held >= core::run_session_limit || (!owner_asks && agents_held >= core::agent_session_limit);
      if (!full || !evicted) co_return;
      TabSession& record = table.sessions.at(*evicted);
      // The new stamp makes any late outcome for the closed session miss the record. Only idle
      // records get this far, so the transaction state and notice need no change.
      record.generation = table.next_stamp();
      session = std::exchange(record.session, std::nullopt);
      record.pending_statements = 0;
    }
    // Waited for, so that the place is given back before the next count, or before the caller asks
    // for its own session.
    co_await close_core_sql_session_and_wait(engine, *session);
    publish_tab_state(engine, evicted->conn, evicted->tab);
  }
}

base::Async<void> keep_room_while_waiting(EngineContext engine, std::uint64_t session_connection, TabKey asking) {
  auto ended = engine->tab_sessions->operations_ended.subscribe();
  for (;;) {
    if (!co_await ended.changed()) co_return;
    co_await make_room_for_tab_session(engine, session_connection, asking);
  }
}

std::optional<TabKey> ensure_tab_entry(const EngineState& engine, std::uint64_t conn, std::uint64_t tab) {
  TabSessionTable& table = *engine.tab_sessions;
  const TabKey key{conn, tab};
  {
    std::lock_guard guard(table.mutex);
    if (table.sessions.contains(key)) return key;
  }
  // Looked up with the mutex free, because no call into another registry may be made under it. The
  // key is therefore checked again once the lock is retaken: another task may have added or moved
  // the record meanwhile.
  const std::optional<std::string> connection_key = connection_key_of_handle(engine, conn);
  std::uint64_t session_connection = conn;
  if (connection_key) session_connection = editing_allowed(engine, conn).value_or(conn);

  std::lock_guard guard(table.mutex);
  if (table.sessions.contains(key)) return key;
  for (auto it = table.sessions.begin(); it != table.sessions.end(); ++it) {
    const TabSession& session = it->second;
    if (it->first.tab != tab || !session.orphaned) continue;
    if (connection_key && session.connection_key != connection_key) continue;
    // When `conn` yields no connection key there is nothing to match, so the orphan is reported
    // where it stands and stays orphaned. With an orphan under {4, 9} and a call for {7, 9}, the
    // answer is {4, 9} here, but {7, 9} after a move below.
    if (!connection_key) return it->first;
    // Taken out before the erase destroys the element; `session` refers into that element and must
    // not be used after it. The return below also keeps the loop from advancing an erased
    // iterator.
    TabSession moved = std::move(it->second);
    table.sessions.erase(it);
    moved.orphaned = false;
    moved.session_connection = session_connection;
    moved.generation = table.next_stamp();
    table.sessions.emplace(key, std::move(moved));
    return key;
  }
  return std::nullopt;
}

bool tab_busy_job_live(const EngineState& engine, const TabSession& session) {
  if (!session.busy) return false;
  // A transaction command marks its tab without a job for as long as it runs, so only removing the
  // mark frees the tab.
  if (!session.busy->job) return true;
  auto held = engine.jobs->lock();
  return held.jobs().contains(*session.busy->job);
}

bool tab_is_busy(const EngineState& engine, std::uint64_t conn, std::uint64_t tab) {
  TabSessionTable& table = *engine.tab_sessions;
  std::lock_guard guard(table.mutex);
  auto it = table.sessions.find({conn, tab});
  return it != table.sessions.end() && tab_busy_job_live(engine, it->second);
}

TabTransaction tab_transaction_state(const EngineState& engine, std::uint64_t conn, std::uint64_t tab) {
  TabSessionTable& table = *engine.tab_sessions;
  std::lock_guard guard(table.mutex);
  auto it = table.sessions.find({conn, tab});
  return it == table.sessions.end() ? TabTransaction{} : transaction_snapshot(it->second);
}

bool mark_session_opened(const EngineState& engine, std::uint64_t conn, std::uint64_t tab, std::uint64_t generation,
                         std::uint64_t session, std::uint64_t session_connection, bool read_only) {
  TabSessionTable& table = *engine.tab_sessions;
  std::lock_guard guard(table.mutex);
  auto it = table.sessions.find({conn, tab});
  // A record that already holds a session is refused too: overwriting the id would leave the first
  // session open in the core with nothing to close it by.
  if (it == table.sessions.end() || it->second.generation != generation || it->second.session) return false;
  TabSession& record = it->second;
  record.session = session;
  record.read_only = read_only;
  record.session_connection = session_connection;
  // Clears a Closed state left by the previous session; the notice is left alone.
  record.transaction = TransactionState::Idle;
  record.pending_statements = 0;
  return true;
}

bool set_tab_transaction(const EngineContext& engine, std::uint64_t conn, std::uint64_t tab, std::uint64_t generation,
                         TransactionState state, std::uint64_t pending_statements, bool catalog_changed) {
  TabSessionTable& table = *engine->tab_sessions;
  std::optional<std::uint64_t> closed;
  bool ended_with_catalog_change = false;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find({conn, tab});
    if (it == table.sessions.end() || it->second.generation != generation) return false;
    TabSession& record = it->second;
    record.transaction = state;
    record.pending_statements = pending_statements;
    if (transaction_is_open(state)) {
      // Only ever raised while the transaction is open. A CREATE TABLE reported with true, then a
      // SELECT with false, leaves it true, and the COMMIT that stores Idle returns true from the
      // exchange below, although it passed false itself.
      if (catalog_changed) record.catalog_changed = true;
    } else {
      ended_with_catalog_change = std::exchange(record.catalog_changed, false);
      if (state == TransactionState::Closed) closed = std::exchange(record.session, std::nullopt);
    }
  }
  if (closed) close_core_sql_session(*engine, *closed);
  return ended_with_catalog_change;
}

namespace {

// Lock held. The record lets go of its session as a closed one does: an
// open or failed transaction becomes closed with the notice. The session
// that was let go, if any.
std::optional<std::uint64_t> let_go_of_session(TabSession& record) {
  // The generation is left to the caller: `close_session_locked` stamps a new one first, while the
  // suiting and lost-session paths keep it, so that the running operation can still store its
  // outcome.
  std::optional<std::uint64_t> session = std::exchange(record.session, std::nullopt);
  if (transaction_is_open(record.transaction)) {
    record.transaction = TransactionState::Closed;
    record.notice = std::string(closed_session_notice);
  } else {
    record.transaction = TransactionState::Idle;
  }
  record.pending_statements = 0;
  record.catalog_changed = false;
  return session;
}

// Lock held. Closes the record's session unless it suits; the session id
// to close in the core, or none when nothing changed.
std::optional<std::uint64_t> close_session_locked(TabSessionTable& table, TabSession& record,
                                                  std::uint64_t wanted_connection, SessionMode mode) {
  if (!record.session) return std::nullopt;
  // Writable wants `read_only` false and ReadOnly wants it true, so a read-only session asked for
  // as Writable is closed even on the right connection. With Any, `wanted_connection` is not read.
  if (mode != SessionMode::Any && (mode == SessionMode::ReadOnly) == record.read_only &&
      wanted_connection == record.session_connection) {
    return std::nullopt;
  }
  record.generation = table.next_stamp();
  return let_go_of_session(record);
}

}  // namespace

std::optional<std::uint64_t> suiting_session_locked(TabSession& record, std::uint64_t session_connection,
                                                    bool read_only, std::optional<std::uint64_t>& unsuited) {
  if (!record.session) return std::nullopt;
  if (record.read_only == read_only && record.session_connection == session_connection) return record.session;
  unsuited = let_go_of_session(record);
  return std::nullopt;
}

std::optional<std::uint64_t> suiting_tab_session(const EngineState& engine, TabKey key, std::uint64_t generation,
                                                 std::uint64_t session_connection, bool read_only) {
  TabSessionTable& table = *engine.tab_sessions;
  std::optional<std::uint64_t> unsuited;
  std::optional<std::uint64_t> session;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find(key);
    // A stale generation looks the same to the caller as a tab without a session. If the caller
    // then opens one, `mark_session_opened` refuses it for the same reason.
    if (it == table.sessions.end() || it->second.generation != generation) return std::nullopt;
    session = suiting_session_locked(it->second, session_connection, read_only, unsuited);
  }
  if (unsuited) close_core_sql_session(engine, *unsuited);
  return session;
}

bool clear_lost_tab_session(const EngineState& engine, std::uint64_t conn, std::uint64_t tab,
                            std::uint64_t generation) {
  TabSessionTable& table = *engine.tab_sessions;
  std::optional<std::uint64_t> session;
  bool was_open = false;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find({conn, tab});
    if (it == table.sessions.end() || it->second.generation != generation) return false;
    // Read first, because letting go turns Open and Failed into Closed.
    was_open = transaction_is_open(it->second.transaction);
    session = let_go_of_session(it->second);
  }
  if (session) close_core_sql_session(engine, *session);
  return was_open;
}

void close_tab_session(const EngineContext& engine, std::uint64_t conn, std::uint64_t tab,
                       std::uint64_t wanted_connection, SessionMode mode, bool spare_busy) {
  TabSessionTable& table = *engine->tab_sessions;
  std::optional<std::uint64_t> closed;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find({conn, tab});
    if (it == table.sessions.end() || !it->second.session) return;
    if (spare_busy && tab_busy_job_live(*engine, it->second)) return;
    closed = close_session_locked(table, it->second, wanted_connection, mode);
  }
  if (!closed) return;
  close_core_sql_session(*engine, *closed);
  // Publishing locks the table's mutex itself, and a `std::mutex` cannot be locked twice by one
  // thread, so this must stay outside the block above.
  publish_tab_state(engine, conn, tab);
}

bool close_tab_session_unless_busy(const EngineContext& engine, std::uint64_t conn, std::uint64_t tab,
                                   std::uint64_t wanted_connection, SessionMode mode) {
  TabSessionTable& table = *engine->tab_sessions;
  std::optional<std::uint64_t> closed;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find({conn, tab});
    if (it == table.sessions.end()) return true;
    if (tab_busy_job_live(*engine, it->second)) return false;
    closed = close_session_locked(table, it->second, wanted_connection, mode);
  }
  if (closed) {
    close_core_sql_session(*engine, *closed);
    publish_tab_state(engine, conn, tab);
  }
  // True means that the tab was not busy, not that something closed: a suiting session is kept and
  // gives true as well.
  return true;
}

void drop_tab_run(const EngineState& engine, std::uint64_t run_id) {
  SharedRun dropped = drop_held_run(engine, run_id);
  close_result_tables(engine, run_id);
  // Freeing a large result (up to the row cap, a string a cell) takes a
  // millisecond or more; the run that replaces it starts without waiting.
  if (dropped) base::run_off_worker([dropped = std::move(dropped)]() mutable { dropped.reset(); });
}

TabSessionReset reset_tab_session(const EngineContext& engine, std::uint64_t conn, std::uint64_t tab) {
  TabSessionTable& table = *engine->tab_sessions;
  std::optional<TabSession> removed;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find({conn, tab});
    if (it == table.sessions.end()) {
      for (auto scan = table.sessions.begin(); scan != table.sessions.end(); ++scan) {
        // The tab id alone decides here, without the connection key that `ensure_tab_entry`
        // compares, since the record is removed and not reused.
        if (scan->first.tab == tab && scan->second.orphaned) {
          it = scan;
          break;
        }
      }
    }
    if (it != table.sessions.end()) {
      // Once the record is out of the map, late outcomes of the jobs stopped below find nothing to
      // update, and the rest can work on this copy without the lock.
      removed = std::move(it->second);
      table.sessions.erase(it);
    }
  }
  TabSessionReset reset;
  reset.jobs_cancelled = stop_tab_jobs(*engine, conn, tab);
  if (removed) {
    if (removed->last_run) drop_tab_run(*engine, *removed->last_run);
    reset.rolled_back = transaction_is_open(removed->transaction);
    if (removed->session) {
      close_core_sql_session(*engine, *removed->session);
      reset.session_closed = true;
    }
  }
  (void)mark_tab_run_state(engine, tab, false, false, std::nullopt);
  return reset;
}

std::vector<TabKey> tabs_in_transaction(const EngineState& engine, const std::vector<std::uint64_t>& handles) {
  auto listed = [&](std::uint64_t handle) { return std::find(handles.begin(), handles.end(), handle) != handles.end(); };
  std::vector<TabKey> out;
  TabSessionTable& table = *engine.tab_sessions;
  std::lock_guard guard(table.mutex);
  for (const auto& [key, record] : table.sessions) {
    if (!record.session || !transaction_is_open(record.transaction)) continue;
    // Either handle counts: a tab keyed on handle 5 with its session on writable handle 8 is found
    // by a list holding just 8.
    if (listed(key.conn) || listed(record.session_connection)) out.push_back(key);
  }
  return out;
}

base::Async<void> end_tab_transactions(EngineContext engine, std::vector<TabKey> tabs) {
  TabSessionTable& table = *engine->tab_sessions;
  std::vector<std::uint64_t> closed;
  {
    std::lock_guard guard(table.mutex);
    for (const TabKey& key : tabs) {
      auto it = table.sessions.find(key);
      if (it == table.sessions.end()) continue;
      // The transaction is not checked again, so a listed tab whose transaction has ended since
      // the list was made loses its session too.
      if (auto session = close_session_locked(table, it->second, 0, SessionMode::Any)) closed.push_back(*session);
    }
  }
  // All records were changed in one hold before the first wait, so no listed tab still shows its
  // old session while the closes go one by one.
  for (std::uint64_t session : closed) co_await close_core_sql_session_and_wait(engine, session);
  for (const TabKey& key : tabs) publish_tab_state(engine, key.conn, key.tab);
}

std::optional<std::uint64_t> tab_session_results(const EngineState& engine, std::uint64_t conn, std::uint64_t tab) {
  const std::optional<TabKey> key = ensure_tab_entry(engine, conn, tab);
  if (!key) return std::nullopt;
  TabSessionTable& table = *engine.tab_sessions;
  std::lock_guard guard(table.mutex);
  // Searched again by the returned key, which can differ from (conn, tab), and because the record
  // may have gone while the mutex was free.
  auto it = table.sessions.find(*key);
  return it == table.sessions.end() ? std::nullopt : it->second.last_run;
}

void close_result_tables(const EngineState& engine, std::uint64_t run_id) {
  const std::string run = std::to_string(run_id);
  for (const TableKey& key : engine.tables->result_keys()) {
    // "tab:run:index"
    const auto first = key.name.find(':');
    if (first == std::string::npos) continue;
    const auto second = key.name.find(':', first + 1);
    if (second == std::string::npos) continue;
    // Compares the whole middle part. For run 41, "9:41:0" has colons at 1 and 4, so the two
    // characters from 2 match; "9:410:0" compares "410" and is passed over.
    if (key.name.compare(first + 1, second - first - 1, run) != 0) continue;
    close_table_state(engine, OpenTableRef{key.handle, key.schema, key.name});
  }
}

void publish_tab_state(const EngineContext& engine, std::uint64_t conn, std::uint64_t tab) {
  TabSessionTable& table = *engine->tab_sessions;
  bool running = false;
  bool in_transaction = false;
  std::optional<std::uint64_t> last_run;
  {
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find({conn, tab});
    if (it != table.sessions.end()) {
      in_transaction = transaction_is_open(it->second.transaction);
      running = it->second.busy.has_value();
      // A busy tab publishes no rows, so those of its previous run are not shown beside the
      // running mark.
      if (!running) last_run = it->second.last_run;
    }
  }
  std::optional<LastRun> snapshot;
  if (last_run) {
    // Looked up after the mutex is released, so the run may have been dropped in between; the tab
    // is then published without rows.
    if (SharedRun run = find_held_run(*engine, *last_run)) {
      if (auto held = run_rows_held(*run)) snapshot = LastRun{held->first, held->second};
    }
  }
  (void)mark_tab_run_state(engine, tab, running, in_transaction, snapshot);
}

}  // namespace vesk::engine
