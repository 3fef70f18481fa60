/*
 * Moves one query tab to another database of its server, or rewrites a saved connection's default
 * database. The switch runs in stages: look the tab up, mark it busy, check the name against the
 * server's own list, choose or open the target key, connect it, then move the tab. State can
 * change at each await, so what the lookup learned is tested again just before the move. A failure
 * after the switch opened a database closes that database again, unless a tab uses it. The tab's
 * old sessions are closed last, once the move has succeeded.
 */
#include "engine/connections/query_tab_database.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/open_database.h"
#include "engine/connections/open_databases.h"
#include "engine/runs/tab_busy_guard.h"
#include "engine/runs/tab_session_table.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/connect_connection.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/sessions/tab_session_watcher.h"
#include "engine/admin/database_list.h"
#include "engine/store/database_settings.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"
#include "engine/store/store_lock.h"
#include "engine/tables/table_states.h"
#include "engine/shell/query_tab_move.h"
#include "core/engine/connection_nul_setting.h"
#include "engine/shell/shell_frame.h"
#include "engine/shell/tab_navigation.h"
#include "engine/state/shell_state.h"

namespace vesk::engine {

namespace {

// Used twice, before the first connection work and again right before the move.
constexpr std::string_view result_edits_message =
    "Apply or discard this query's result edits before switching databases.";
constexpr std::string_view tab_busy_message =
    "Stop the query and commit or roll back its transaction before switching databases.";

core::VeskError refusal(std::string_view message) { return core::VeskError::other(std::string(message)); }

// Reads a whole text as an unsigned number. from_chars takes no leading "+", hence the strip, and
// it reports overflow; the test of `end` refuses trailing characters such as "12x".
std::optional<std::uint64_t> read_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Writes the new name, then lays the settings kept for that database over the connection's own.
// The caller passes in the held store lock, so both updates run under it.
StoreResult<void> write_default_database(StoreLock& held, std::string_view id, std::string_view name) {
  {
    VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), "UPDATE connections SET database = ?2 WHERE id = ?1"));
    if (auto step = stmt.bind_text(1, id); !step) return step;
    if (auto step = stmt.bind_text(2, name); !step) return step;
    if (auto step = stmt.run(); !step) return step;
  }
  VESK_STORE_TRY(row, query_connection_database(held, id, name));
  // Without settings of its own the database leaves the connection's environment and read-only
  // rule as they were.
  if (!row) return {};
  // COALESCE keeps the column where the bound value is null: a row with an environment but no
  // read-only rule changes `env` alone.
  VESK_STORE_TRY(stmt,
                 SqliteStatement::prepare(held.db(), "UPDATE connections SET env = COALESCE(?2, env), "
                                                     "read_only = COALESCE(?3, read_only) WHERE id = ?1"));
  if (auto step = stmt.bind_text(1, id); !step) return step;
  std::optional<std::string> env;
  if (row->env) env = std::string(environment_text(*row->env));
  if (auto step = stmt.bind_optional_text(2, env); !step) return step;
  std::optional<std::int64_t> read_only;
  if (row->read_only) read_only = *row->read_only ? 1 : 0;
  if (auto step = stmt.bind_optional_int(3, read_only); !step) return step;
  return stmt.run();
}

// What the switch learned before its first await.
struct TabLookup {
  std::string key;
  // Names the open connection as it was at lookup; connect_and_move compares it later to notice a
  // change.
  std::uint64_t handle = 0;
  bool already_there = false;
};

core::Result<TabLookup> look_up_tab(const EngineState& engine, std::uint64_t tab, const std::string& name) {
  TabLookup lookup;
  {
    // Covers the workspace reads alone. The key is copied out because `found` points into the
    // workspace and must not be used once the lock is gone.
    std::lock_guard guard(engine.shell->workspace_mutex);
    const Workspace& workspace = engine.shell->workspace;
    const Tab* found = workspace.find_tab(tab);
    if (!found) return std::unexpected(refusal("This query tab is closed."));
    if (!found->kind.as<TabKind::Query>()) return std::unexpected(refusal("Only a query tab can switch databases."));
    if (workspace.running.contains(tab) || workspace.in_transaction.contains(tab)) {
      return std::unexpected(refusal(tab_busy_message));
    }
    lookup.key = found->connection_id;
  }
  auto connection = find_saved_connection(engine, lookup.key);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (connection->engine == core::EngineKind::Sqlite) {
    return std::unexpected(refusal("A SQLite file has no other databases to switch to"));
  }
  const ConnectionState state = engine.sessions->connection_state(lookup.key);
  // The handle exists only while the connection is open, so any other state is refused here.
  const auto* open = state.if_open();
  if (!open) return std::unexpected(refusal("Connect first, then switch the database"));
  lookup.handle = open->handle;
  lookup.already_there = connection_current_database(engine, lookup.key) == name;
  return lookup;
}

// The busy mark on the tab's record for the handle, unless a live job or an
// open transaction holds the tab.
core::Result<TabBusyGuard> mark_tab_busy(const EngineContext& engine, std::uint64_t handle, std::uint64_t tab) {
  TabSessionTable& table = *engine->tab_sessions;
  const TabKey key{handle, tab};
  // One lock spans the test and the marking, so no other holder of this mutex can take the tab
  // between the two.
  std::lock_guard guard(table.mutex);
  auto it = table.sessions.find(key);
  // A tab without a record for this handle gets a fresh one, so there is something to carry the
  // mark.
  if (it == table.sessions.end()) it = table.sessions.emplace(key, new_tab_session(handle, table.next_stamp())).first;
  TabSession& record = it->second;
  if (tab_busy_job_live(*engine, record) || transaction_is_open(record.transaction)) {
    return std::unexpected(refusal(tab_busy_message));
  }
  // The same token goes into the mark and into the guard, which ties the guard to this one mark.
  const std::uint64_t token = table.next_stamp();
  record.busy = BusyMark{token, std::nullopt};
  return TabBusyGuard(engine->tab_sessions, key, token);
}

// Tells whether a tab sits on exactly this key; the switch asks before it closes a database it
// opened.
bool key_in_use(const EngineState& engine, std::string_view key) {
  std::lock_guard guard(engine.shell->workspace_mutex);
  return std::ranges::any_of(engine.shell->workspace.tabs, [&](const Tab& t) { return t.connection_id == key; });
}

// Connects the target and moves the tab there; the steps whose failure
// closes a database the switch opened.
base::Async<core::Result<void>> connect_and_move(EngineContext engine, std::uint64_t tab, TabLookup lookup,
                                                 std::string target, std::string name) {
  core::Result<ConnectionState> connected = co_await connect_connection(engine, target, std::nullopt);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  // A connect that ends in Failed or Lost still arrives as a value, so its own error is taken out
  // here. Any other state that is not open gets the "still connecting" text below.
  if (auto* failed = std::get_if<ConnectionState::Failed>(&connected->value)) {
    co_return std::unexpected(std::move(failed->error));
  }
  if (auto* lost = std::get_if<ConnectionState::Lost>(&connected->value)) {
    co_return std::unexpected(std::move(lost->error));
  }
  if (!connected->if_open()) {
    co_return std::unexpected(refusal("The database is still connecting. Try again when it is connected."));
  }
  // Runs through run_blocking after the connect, with its own copies of all it needs.
  auto recheck = [engine, tab, lookup, target, name]() -> core::Result<void> {
    const ConnectionState state = engine->sessions->connection_state(lookup.key);
    const auto* open = state.if_open();
    // The tab's connection must still be open under the handle seen at lookup, and the target must
    // really be on `name`. With handle 7 at lookup and 8 now, the tab stays where it is.
    if (!open || open->handle != lookup.handle || connection_current_database(*engine, target) != name) {
      return std::unexpected(refusal("The connection changed while the database was connecting. Try again."));
    }
    // Edits may have been staged while the database was connecting, so the earlier answer no
    // longer counts.
    if (tab_has_result_edits(*engine, tab)) return std::unexpected(refusal(result_edits_message));
    // Passes the key from the lookup as well as the target; a move that reports false becomes an
    // error.
    if (!move_query_tab_to_key(engine, tab, lookup.key, target, name).moved) {
      return std::unexpected(refusal("This query tab changed while the database was connecting. Try again."));
    }
    return {};
  };
  co_return co_await base::run_blocking(std::move(recheck));
}

}  // namespace

core::Result<void> set_default_database(const EngineState& engine, std::string_view connection,
                                        std::string_view database) {
  // A key of a database opened beside the connection is cut down to the saved connection's id,
  // since the default belongs to the saved row.
  const std::string_view id = connection_id_of_key(connection);
  auto saved = find_saved_connection(engine, id);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (saved->engine == core::EngineKind::Sqlite) {
    return std::unexpected(refusal("A SQLite file has no other databases to switch to"));
  }
  const std::string name(base::trim_white_space(database));
  if (name.empty()) return std::unexpected(refusal("Choose a database to switch to"));
  if (core::holds_nul(name)) return std::unexpected(core::nul_setting_save_refusal("database"));
  // Taken before the store's lock and kept to the end. The store's lock ends with the inner block,
  // before the refresh below.
  auto state_lock = engine.sessions->lock_saved_state();
  {
    auto held = engine.store->lock();
    if (auto written = write_default_database(held, id, name); !written) {
      return std::unexpected(engine_error_from_state_error(written.error()));
    }
  }
  // Reached only after a successful write, so a failed one keeps the run-time choice. A choice of
  // a different database also stays.
  if (engine.sessions->current_database(id) == name) engine.sessions->forget_current_database(id);
  refresh_saved_connections(engine);
  return {};
}

// Accepts exactly three numbers joined by colons under the result pseudo-schema: "7:2:15" gives 7,
// 2 and 15.
std::optional<std::array<std::uint64_t, 3>> result_key_reader(std::string_view schema, std::string_view name) {
  if (schema != result_pseudo_schema) return std::nullopt;
  std::array<std::uint64_t, 3> numbers{};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const std::size_t colon = name.find(':');
    const bool last = i + 1 == numbers.size();
    // A colon must follow the first two numbers and must not follow the third. "7:2" fails at its
    // second number, "7:2:15:1" at its third.
    if (last != (colon == std::string_view::npos)) return std::nullopt;
    auto number = read_number(name.substr(0, colon));
    if (!number) return std::nullopt;
    numbers[i] = *number;
    if (!last) name.remove_prefix(colon + 1);
  }
  return numbers;
}

// Collects the tab's result tables over all open handles first, then asks for the state of each
// until one has edits.
bool tab_has_result_edits(const EngineState& engine, std::uint64_t tab) {
  std::vector<TableKey> results;
  for (const auto& [handle, key] : list_open_handles(engine)) {
    for (TableKey& table : engine.tables->keys_of(handle)) {
      auto numbers = result_key_reader(table.schema, table.name);
      if (numbers && (*numbers)[0] == tab) {
        table.handle = handle;
        results.push_back(std::move(table));
      }
    }
  }
  return std::ranges::any_of(results, [&](const TableKey& table) {
    auto view = engine.tables->table_state_view(table.handle, table);
    // A save under way counts even with nothing staged; a table with no state view counts as
    // unedited.
    return view && (view->staged.total() > 0 || view->saving);
  });
}

base::Async<core::Result<WorkspaceDto>> switch_query_tab_database(EngineContext engine, std::uint64_t tab,
                                                                  std::string database) {
  const std::string name(base::trim_white_space(database));
  if (name.empty()) co_return std::unexpected(refusal("Choose a database to switch to"));
  // The lookup takes locks and reads saved state, so it runs through run_blocking and not in the
  // coroutine itself.
  auto look_up = [engine, tab, name] { return look_up_tab(*engine, tab, name); };
  core::Result<TabLookup> lookup = co_await base::run_blocking(std::move(look_up));
  if (!lookup) co_return std::unexpected(std::move(lookup.error()));
  // Leaves before the tab is marked, so choosing the current database changes nothing and succeeds
  // even with staged edits.
  if (lookup->already_there) co_return get_workspace(engine);

  (void)ensure_tab_entry(*engine, lookup->handle, tab);
  if (tab_has_result_edits(*engine, tab)) co_return std::unexpected(refusal(result_edits_message));
  // The guard is a local of the coroutine and so lives across all awaits below, until the switch
  // returns.
  core::Result<TabBusyGuard> busy = mark_tab_busy(engine, lookup->handle, tab);
  if (!busy) co_return std::unexpected(std::move(busy.error()));

  auto listed = co_await load_database_list(engine, lookup->handle);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // The name must match an entry exactly, letter case included, and that entry must allow
  // connections. This precedes `choose`, so an unknown name opens nothing.
  if (std::ranges::none_of(*listed, [&](const core::DatabaseEntry& e) { return e.name == name && e.can_connect; })) {
    co_return std::unexpected(refusal("That database is unavailable or you do not have access to it."));
  }

  struct Target {
    std::string key;
    // True when this call opened the database; the cleanup after a failed move depends on it.
    bool opened = false;
  };
  auto choose = [engine, id = std::string(connection_id_of_key(lookup->key)), name]() -> core::Result<Target> {
    // Three cases: the connection's own current database uses the plain id, one already open
    // beside it uses its existing key, and any other is opened now.
    if (connection_current_database(*engine, id) == name) return Target{id, false};
    const std::string key = connection_key_of(id, name);
    const std::vector<std::string> open = open_databases_of_connection(*engine->store, id);
    if (std::ranges::find(open, key) != open.end()) return Target{key, false};
    auto opened = open_database(*engine, id, name);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return Target{key, true};
  };
  core::Result<Target> target = co_await base::run_blocking(std::move(choose));
  if (!target) co_return std::unexpected(std::move(target.error()));

  core::Result<void> moved = co_await connect_and_move(engine, tab, *lookup, target->key, name);
  if (!moved) {
    // A database that was open before stays open, and so does one that a tab has come to use
    // during the awaits.
    if (target->opened && !key_in_use(*engine, target->key)) {
      (void)co_await close_open_database_task(engine, target->key, false);
      refresh_saved_connections(*engine);
    }
    // The caller gets the reason the move failed; the result of closing the database is dropped.
    co_return std::unexpected(std::move(moved.error()));
  }
  // Comes after the move, so a failed switch leaves the tab's sessions alone.
  close_sessions_on_connection(engine, tab);
  co_return get_workspace(engine);
}

}  // namespace vesk::engine
