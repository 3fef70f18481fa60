/*
 * Carries out the remove, close, disconnect and reconnect requests on a connection as coroutines
 * that hand most of their registry, store and workspace work to the blocking pool. A key is either
 * a bare connection id or a database key containing '@', and the tasks that cover a whole
 * connection first expand its id into a list of keys. Unless forced, they sum the open work over
 * that list and return the sum when they find some. Only then do they close handles, and after
 * that, where the task drops tabs, the tabs and the sessions behind them. Both removal routes end
 * in end_removed_connection, which closes just the keys it is handed.
 */
#include "engine/shell/connection_tasks.h"

#include <utility>

#include "base/runtime/run_blocking.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/open_database.h"
#include "engine/connections/ui_prefs.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/sessions/tab_session_watcher.h"
#include "engine/shell/close_tabs.h"
#include "engine/shell/connection_work.h"
#include "engine/shell/shell_frame.h"
#include "engine/state/shell_state.h"
#include "engine/workspace/workspace.h"

namespace vesk::engine {

namespace {

// With edits_of_databases on, tab edits under the bare id are left out, because
// close_database_command keeps those tabs open. For "7" and "7@sales" it passes include_edits
// false for the first and true for the second; with the flag off, both count their edits.
UnsavedWork work_of_keys(const EngineState& engine, const std::vector<std::string>& keys, bool edits_of_databases) {
  UnsavedWork sum;
  for (const std::string& key : keys) {
    const bool include_edits = edits_of_databases ? key.find('@') != std::string::npos : true;
    add_unsaved_work(sum, key_unsaved_work(engine, key, include_edits));
    // The task drops the kept drafts of a closed key too.
    add_unsaved_work(sum, closed_key_kept_work(engine, key));
  }
  return sum;
}

// Closes the tabs of each key in the frame and gives their ids in key
// order, then tab order. Blocking.
std::vector<std::uint64_t> close_tabs_of_keys(const EngineContext& engine, const std::vector<std::string>& keys) {
  std::vector<std::uint64_t> dropped;
  auto change = [&](Workspace& workspace) {
    for (const std::string& key : keys) {
      for (const Tab& tab : workspace.tabs) {
        // The id is noted before close_connection_tabs takes the tab out, as the callers still
        // need it to end the tab's sessions.
        if (tab.connection_id == key) dropped.push_back(tab.id);
      }
      workspace.close_connection_tabs(key);
    }
  };
  (void)run_shell_command(engine, change);
  return dropped;
}

}  // namespace

base::Async<ConnectionTaskOutcome<ConnectionRemoval>> remove_connection_command(EngineContext engine,
                                                                                 std::string key, bool force) {
  using Outcome = ConnectionTaskOutcome<ConnectionRemoval>;
  const std::string id(connection_id_of_key(key));
  auto read_keys = [engine, id] { return connection_keys_of(*engine, id); };
  const std::vector<std::string> keys = co_await base::run_blocking(std::move(read_keys));

  if (!force) {
    auto count = [engine, keys] { return work_of_keys(*engine, keys, false); };
    UnsavedWork work = co_await base::run_blocking(std::move(count));
    // Testing tabs alone is enough: a staged table that no edited tab accounts for, and a kept
    // draft with changes, each raise tabs as well.
    if (work.tabs != 0) co_return Outcome{std::move(work)};
  }

  // The guard lives until the coroutine returns, across the awaits below, so removals through this
  // command run one after another, cleanup included. It is taken after the check for open work, so
  // a refused request does not wait for it.
  base::AsyncMutex::Guard removing = co_await engine->shell->removals.lock();
  core::Result<RemovedConnection> removed = co_await remove_connection(engine, id);
  // A failed removal ends here, before the databases, tabs or sessions of the keys are touched.
  if (!removed) co_return Outcome{std::move(removed.error())};
  std::vector<std::uint64_t> dropped = co_await end_removed_connection(engine, id, keys);
  co_return Outcome{ConnectionRemoval{std::move(*removed), std::move(dropped)}};
}

base::Async<std::vector<std::uint64_t>> end_removed_connection(EngineContext engine, std::string id,
                                                               std::vector<std::string> keys) {
  // The connection is gone: its open databases close whatever they hold
  // (the owner was asked, or forced), so no session of it stays open.
  for (std::size_t i = 1; i < keys.size(); ++i) (void)co_await close_open_database_task(engine, keys[i], true);
  auto finish = [engine, id, keys] {
    (void)close_open_database(*engine, id, std::nullopt);
    (void)known_connection_keys(*engine);
    std::vector<std::uint64_t> dropped = close_tabs_of_keys(engine, keys);
    for (std::uint64_t tab : dropped) close_sessions_on_connection(engine, tab);
    refresh_saved_connections(*engine);
    return dropped;
  };
  co_return co_await base::run_blocking(std::move(finish));
}

base::Async<void> end_connection_removed_elsewhere(EngineContext engine, std::string id) {
  // The list is read before the connection is forgotten and carried to the last step, which closes
  // only what it names.
  auto read_keys = [engine, id] { return connection_keys_of(*engine, id); };
  std::vector<std::string> keys = co_await base::run_blocking(std::move(read_keys));
  co_await forget_removed_connection(engine, id);
  // The removing process took the connection out of the stored sidebar
  // record; the windows get that record.
  auto publish = [engine] {
    // The guard lasts to the end of the lambda and so covers the update below. The callback edits
    // no field; the call is made for the sake of sending the record out.
    auto saved_state = engine->sessions->lock_saved_state();
    (void)update_ui_prefs(*engine->store, *engine->shell, [](UiPrefs&) {});
  };
  co_await base::run_blocking(std::move(publish));
  (void)co_await end_removed_connection(engine, std::move(id), std::move(keys));
}

base::Async<ConnectionTaskOutcome<DatabasesClosed>> close_database_command(EngineContext engine, std::string key,
                                                                           bool force) {
  using Outcome = ConnectionTaskOutcome<DatabasesClosed>;
  std::vector<std::string> keys;
  // A bare id stands for itself and its open databases, a database key for itself alone: "7" may
  // give {"7", "7@a"}, while "7@a" gives {"7@a"}.
  if (key.find('@') == std::string::npos) {
    auto read_keys = [engine, key] { return connection_keys_of(*engine, key); };
    keys = co_await base::run_blocking(std::move(read_keys));
  } else {
    keys.push_back(key);
  }

  // Every key is judged before any closes, so a refusal leaves them all.
  if (!force) {
    auto count = [engine, keys] { return work_of_keys(*engine, keys, true); };
    UnsavedWork work = co_await base::run_blocking(std::move(count));
    if (work.tabs != 0) co_return Outcome{std::move(work)};
  }

  for (const std::string& each : keys) {
    // force is passed on, so an unforced close may still refuse or fail here. Either ends the task
    // before any draft or tab is dropped.
    core::Result<DisconnectOutcome> closed = co_await close_open_database_task(engine, each, force);
    if (!closed) co_return Outcome{std::move(closed.error())};
    if (closed->refused) co_return Outcome{unsaved_work_of_report(*closed->refused)};
  }

  std::vector<std::string> databases;
  for (const std::string& each : keys) {
    // The bare id is filtered out, so its drafts and tabs are not dropped with those of the
    // databases.
    if (each.find('@') != std::string::npos) databases.push_back(each);
  }
  // With only the bare id in keys there is nothing to drop, and the task is done once the loop
  // above has closed it.
  if (databases.empty()) co_return Outcome{DatabasesClosed{}};
  auto finish = [engine, databases] {
    for (const std::string& each : databases) drop_key_drafts(*engine, each);
    (void)known_connection_keys(*engine);
    for (std::uint64_t tab : close_tabs_of_keys(engine, databases)) close_sessions_on_connection(engine, tab);
    refresh_saved_connections(*engine);
  };
  co_await base::run_blocking(std::move(finish));
  co_return Outcome{DatabasesClosed{}};
}

base::Async<ConnectionTaskOutcome<Disconnected>> disconnect_command(EngineContext engine, std::string id,
                                                                    bool force) {
  using Outcome = ConnectionTaskOutcome<Disconnected>;
  // A database key is cut down to its connection id, so "7@a" disconnects the whole of connection
  // "7".
  auto read_keys = [engine, id] { return connection_keys_of(*engine, connection_id_of_key(id)); };
  const std::vector<std::string> keys = co_await base::run_blocking(std::move(read_keys));

  // Judged over every key of the connection before any closes: the owner is
  // told of the open work in all its databases, and a refusal leaves them
  // all open.
  if (!force) {
    auto count = [engine, keys] {
      UnsavedWork work;
      for (const std::string& key : keys) {
        add_unsaved_work(work, tabs_on_connection(*engine, key));
        const StagedWork staged = staged_work_of_connection(*engine, key);
        work.staged.tables += staged.tables;
        work.staged.changes += staged.changes;
        work.staged.saving += staged.saving;
      }
      return work;
    };
    UnsavedWork work = co_await base::run_blocking(std::move(count));
    if (work.tabs + work.staged.tables != 0) {
      CloseReport report;
      // Staged tables are folded into the general counters as well as reported on their own,
      // because unsaved_work_of_report copies fields without adding. One tab with a running query
      // and two staged tables, one of them saving, give open_work 3, unsaved_edits 2 and
      // running_queries 2.
      report.open_work = work.tabs + work.staged.tables;
      report.uncommitted_transactions = work.transactions;
      report.unsaved_edits = work.edits + work.staged.tables;
      report.running_queries = work.running + work.staged.saving;
      report.staged_tables = work.staged.tables;
      report.staged_changes = work.staged.changes;
      report.tables_saving = work.staged.saving;
      co_return Outcome{unsaved_work_of_report(report)};
    }
  }

  // Every key holds handles of its own: the databases added to the
  // connection go with it, or they would stay connected after it closed.
  for (const std::string& key : keys) {
    // Counted again for each key right before its disconnect, so the call gets that key's current
    // figures and not the sum from the first pass.
    auto count = [engine, key] { return tabs_on_connection(*engine, key); };
    const UnsavedWork counts = co_await base::run_blocking(std::move(count));
    DisconnectOutcome outcome = co_await disconnect_and_remember(engine, key, counts, force);
    if (outcome.refused) co_return Outcome{unsaved_work_of_report(*outcome.refused)};
  }
  co_return Outcome{Disconnected{}};
}

base::Async<ReconnectOutcome> reconnect_tabs_connection(EngineContext engine, std::string key, bool force) {
  // The count has to come first, since the next statement moves engine and key away.
  const UnsavedWork counts = tabs_on_connection(*engine, key);
  co_return co_await reconnect_connection(std::move(engine), std::move(key), counts, force);
}

}  // namespace vesk::engine
