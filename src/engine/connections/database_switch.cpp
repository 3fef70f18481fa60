/*
 * Carries out a database switch as one coroutine that holds a per-key slot from start to finish.
 * It looks up the connection on a blocking thread, checks the request against the current state,
 * confirms the name on the server, asks for consent, and then records the choice and reconnects.
 * If that reconnect fails, the earlier choice is restored and a second reconnect follows. The set
 * of busy keys is shared between switches and guarded by a mutex, so two switches of the same key
 * cannot interleave at the awaits.
 */
#include "engine/connections/database_switch.h"

#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "core/dialect/mysql_name_match.h"
#include "engine/connections/connection_keys.h"
#include "engine/sessions/close_connection.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/release_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/admin/database_list.h"
#include "engine/shell/close_tabs.h"

namespace vesk::engine {

namespace {

using Outcome = DatabaseSwitchOutcome;

Outcome refused(core::VeskError error) { return Outcome{Outcome::Refused{std::move(error)}}; }
Outcome refused(std::string_view message) { return refused(core::VeskError::other(std::string(message))); }

// Where a reconnect ended; a key that no longer names a saved connection
// ends as failed with that error.
ConnectionState reconnect_end(ReconnectOutcome outcome) {
  // A state or an error is moved out of the outcome, which is taken by value for that purpose.
  if (auto* state = std::get_if<ConnectionState>(&outcome.value)) return std::move(*state);
  if (auto* error = std::get_if<core::VeskError>(&outcome.value)) {
    return ConnectionState{ConnectionState::Failed{std::move(*error)}};
  }
  // A forced reconnect is never refused for open work.
  return ConnectionState{ConnectionState::Closed{}};
}

// Decides whether a switch is rolled back: these two ends restore the previous database, while
// other states leave the new choice in place.
bool failed_or_lost(const ConnectionState& state) {
  return std::holds_alternative<ConnectionState::Failed>(state.value) ||
         std::holds_alternative<ConnectionState::Lost>(state.value);
}

}  // namespace

bool DatabaseSwitchSet::insert(std::string_view key) {
  std::lock_guard guard(mutex_);
  // Testing and adding happen in one step under the lock, so of two callers with the same key just
  // one gets true.
  return keys_.emplace(key).second;
}

void DatabaseSwitchSet::erase(std::string_view key) {
  std::lock_guard guard(mutex_);
  // Erasing a key that is not in the set does nothing.
  if (auto found = keys_.find(key); found != keys_.end()) keys_.erase(found);
}

bool DatabaseSwitchSet::contains(std::string_view key) const {
  std::lock_guard guard(mutex_);
  return keys_.contains(key);
}

std::optional<DatabaseSwitchSlot> begin_database_switch(const std::shared_ptr<DatabaseSwitchSet>& set,
                                                        std::string_view key) {
  // The slot is created after the insert succeeds, because its destructor erases the key. A slot
  // made for a refused caller would free the key of the switch that is still running.
  if (!set->insert(key)) return std::nullopt;
  return std::optional<DatabaseSwitchSlot>(std::in_place, set, std::string(key));
}

TableSummary connection_session_count(const EngineState& engine, std::string_view key) {
  return staged_work_of_connection(engine, key);
}

std::optional<UnsavedWorkCounts> unsaved_work_needing_consent(const EngineState& engine, std::string_view key) {
  const TableSummary tables = connection_session_count(engine, key);
  const UnsavedWork tabs = tabs_on_connection(engine, key);
  if (tables.tables + tabs.tabs == 0) return std::nullopt;
  // The values are positional and must follow the field order of `UnsavedWorkCounts`. With 2
  // tables, 1 of them saving, and 3 tabs, of which 1 has a transaction, 2 have edits and none is
  // running, the first four are 5, 1, 4 and 1; the table figures then follow on their own.
  return UnsavedWorkCounts{tables.tables + tabs.tabs, tabs.transactions, tables.tables + tabs.edits,
                           tables.saving + tabs.running, tables.tables, tables.changes, tables.saving};
}

core::Result<DatabaseSwitchCheck> check_database_switch(core::EngineKind engine_kind,
                                                        const std::optional<std::string>& current,
                                                        std::string_view database, const ConnectionState& state) {
  const std::string_view name = base::trim_white_space(database);
  if (name.empty()) return std::unexpected(core::VeskError::other("Choose a database to switch to"));
  if (engine_kind == core::EngineKind::Sqlite) {
    return std::unexpected(core::VeskError::other("A SQLite file has no other databases to switch to"));
  }
  // Comes before the state checks, so asking for the database the key is already on succeeds even
  // when the connection is not open. The comparison is exact, including case.
  if (current && *current == name) return DatabaseSwitchCheck{};
  // Tested ahead of the open state so that a connection still being made gets its own message and
  // not the advice to connect first.
  if (state.is_connecting()) return std::unexpected(core::VeskError::other("This connection is still connecting"));
  if (const auto* open = state.if_open()) return DatabaseSwitchCheck{open->handle};
  return std::unexpected(core::VeskError::other("Connect first, then switch the database"));
}

base::Async<DatabaseSwitchOutcome> switch_connection_database(EngineContext engine, std::string key,
                                                              std::string database, bool consent) {
  if (key.find('@') != std::string::npos) {
    co_return refused("An added database stays on its database. Add another one beside it instead");
  }
  const std::string name(base::trim_white_space(database));
  if (name.empty()) co_return refused("Choose a database to switch to");
  // Taken before the first await and held in a local, so each later return releases the key,
  // whatever the outcome.
  auto slot = begin_database_switch(engine->database_switches, key);
  if (!slot) co_return refused("Another database switch on this connection is still running");

  struct Found {
    core::Result<SavedConnection> connection;
    std::optional<std::string> current;
  };
  // Captures copies, since the lookup runs through `run_blocking` apart from the coroutine's own
  // steps.
  auto look_up = [engine, key]() -> Found {
    auto connection = find_saved_connection(*engine, key);
    if (!connection) return {std::move(connection), std::nullopt};
    return {std::move(connection), connection_current_database(*engine, key)};
  };
  Found found = co_await base::run_blocking(std::move(look_up));
  if (!found.connection) co_return refused(std::move(found.connection.error()));

  // The state is read after the lookup has finished, so the check does not work with one from
  // before the wait.
  auto check =
      check_database_switch(found.connection->engine, found.current, name, engine->sessions->connection_state(key));
  if (!check) co_return refused(std::move(check.error()));
  // Already on that database: the current state is reported as a success, with no reconnect and no
  // question about unsaved work.
  if (!check->handle) co_return Outcome{Outcome::Switched{engine->sessions->connection_state(key)}};

  auto listed = co_await load_database_list(engine, *check->handle);
  if (!listed) co_return refused(std::move(listed.error()));
  const core::DatabaseEntry* entry = nullptr;
  for (const core::DatabaseEntry& candidate : *listed) {
    if (candidate.name == name) {
      entry = &candidate;
      break;
    }
  }
  // The list leaves out MariaDB's own schemas, which a session may still
  // use: the reconnect tells whether this one exists.
  const bool system_schema = found.connection->engine == core::EngineKind::MySql && core::is_mysql_system_schema(name);
  // A name missing from the list passes only as a MySQL system schema, and then skips the
  // permission test too, as there is no entry to read it from.
  if (!entry && !system_schema) co_return refused("The server has no database with that name: " + name);
  if (entry && !entry->can_connect) co_return refused("Your user cannot connect to that database");

  // Asked after the name has been accepted, so nobody is asked to give up work for a switch that
  // would be refused anyway.
  if (!consent) {
    if (auto counts = unsaved_work_needing_consent(*engine, key)) co_return Outcome{Outcome::NeedsConsent{*counts}};
  }

  // The choice is written before the reconnect, which opens whatever the
  // key's current database is at that moment.
  const std::optional<std::string> previous = engine->sessions->current_database(key);
  engine->sessions->set_current_database(key, name);
  ConnectionState first = reconnect_end(co_await reconnect_connection(engine, key, UnsavedWork{}, true));
  if (!failed_or_lost(first)) co_return Outcome{Outcome::Switched{std::move(first)}};

  // No earlier choice is a case of its own: if the key had none and "stats" fails to open, the
  // choice is forgotten instead of being replaced by a name. This has to happen before the second
  // reconnect, which would otherwise try "stats" again.
  if (previous) {
    engine->sessions->set_current_database(key, *previous);
  } else {
    engine->sessions->forget_current_database(key);
  }
  ConnectionState second = reconnect_end(co_await reconnect_connection(engine, key, UnsavedWork{}, true));
  // The outcome is Failed even when the second reconnect succeeds; `second` tells the caller
  // whether the connection is usable again.
  co_return Outcome{Outcome::Failed{std::move(first), std::move(second)}};
}

}  // namespace vesk::engine
