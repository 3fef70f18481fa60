#include "engine/shell/switch_database.h"

#include <algorithm>
#include <utility>

#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "engine/admin/database_list.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/store_connection.h"
#include "engine/sessions/close_connection.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/shell/connection_work.h"

namespace vesk::engine {

namespace {

using Outcome = DatabaseSwitchOutcome;

DatabaseSwitchResult refused(core::VeskError error, std::optional<std::string> previous = std::nullopt) {
  return DatabaseSwitchResult{Outcome{Outcome::Refused{std::move(error)}}, std::move(previous)};
}
DatabaseSwitchResult refused(std::string message) { return refused(core::VeskError::other(std::move(message))); }

bool failed_or_lost(const ConnectionState& state) {
  return std::holds_alternative<ConnectionState::Failed>(state.value) ||
         std::holds_alternative<ConnectionState::Lost>(state.value);
}

// Where a forced reconnect ended; a connection that could not even be
// looked up ends as failed with that error.
ConnectionState reconnect_end(ReconnectOutcome outcome) {
  if (auto* state = std::get_if<ConnectionState>(&outcome.value)) return std::move(*state);
  if (auto* error = std::get_if<core::VeskError>(&outcome.value)) {
    return ConnectionState{ConnectionState::Failed{std::move(*error)}};
  }
  return ConnectionState{ConnectionState::Closed{}};
}

core::VeskError error_of(const ConnectionState& state) {
  if (const auto* failed = std::get_if<ConnectionState::Failed>(&state.value)) return failed->error;
  if (const auto* lost = std::get_if<ConnectionState::Lost>(&state.value)) return lost->error;
  return core::VeskError::other("The database could not be opened");
}

struct Found {
  core::Result<SavedConnection> connection;
  std::optional<std::string> in_use;  // the database the connection uses now
};

// Stores `connection` with `database`; secrets stay as they are. A run-time
// choice of another database would win over the stored one at the next
// open, so it goes.
core::Result<void> store_database(const EngineState& engine, SavedConnection connection,
                                  std::optional<std::string> database) {
  const std::string id = connection.id;
  connection.database = std::move(database);
  auto stored = store_saved_connection(engine, std::move(connection), SecretChange::keep(), SecretChange::keep(),
                                       std::nullopt);
  if (!stored) return std::unexpected(std::move(stored.error()));
  engine.sessions->forget_current_database(id);
  return {};
}

// Puts the previous database back, only while the stored one is still the
// switch's; false when nothing was stored.
bool restore_previous_database(const EngineState& engine, const std::string& id, const std::string& name,
                               const std::optional<std::string>& previous) {
  auto found = find_saved_connection(engine, id);
  if (!found || found->database != name) return false;
  return store_database(engine, std::move(*found), previous).has_value();
}

}  // namespace

base::Async<DatabaseSwitchResult> switch_database(EngineContext engine, std::string id, std::string database,
                                                  bool force) {
  const std::string name(base::trim_white_space(database));
  if (name.empty()) co_return refused("Choose a database to switch to");
  // A database opened beside a connection is a key of its own and stays on
  // its database; storing a switch under it would write a connection row
  // for the key.
  if (id.find('@') != std::string::npos) {
    co_return refused("An added database stays on its database. Add another one beside it instead");
  }
  std::optional<DatabaseSwitchSlot> slot = begin_database_switch(engine->database_switches, id);
  if (!slot) co_return refused("Another database switch on this connection is still running");

  auto look_up = [engine, id]() -> Found {
    auto connection = find_saved_connection(*engine, id);
    if (!connection) return {std::move(connection), std::nullopt};
    return {std::move(connection), connection_current_database(*engine, id)};
  };
  Found found = co_await base::run_blocking(std::move(look_up));
  if (!found.connection) co_return refused(std::move(found.connection.error()));
  const SavedConnection saved = std::move(*found.connection);

  // Nothing to do only when the stored choice and the open database are
  // both the requested one; a run-time choice elsewhere still moves.
  const std::optional<std::string> current =
      saved.database && found.in_use == saved.database ? saved.database : std::nullopt;
  auto check = check_database_switch(saved.engine, current, name, engine->sessions->connection_state(id));
  if (!check) co_return refused(std::move(check.error()));
  if (!check->handle) {
    co_return DatabaseSwitchResult{Outcome{Outcome::Switched{engine->sessions->connection_state(id)}},
                                   saved.database};
  }

  auto listed = co_await load_database_list(engine, *check->handle);
  if (!listed) co_return refused(std::move(listed.error()));
  const bool on_server = std::ranges::any_of(*listed, [&](const core::DatabaseEntry& entry) { return entry.name == name; });
  if (!on_server) co_return refused("The server has no database with that name: " + name);

  if (!force) {
    // The reconnect ends the sessions of every key of the connection.
    auto count = [engine, id] {
      UnsavedWork work;
      for (const std::string& key : connection_keys_of(*engine, id)) {
        add_unsaved_work(work, key_unsaved_work(*engine, key, false));
      }
      return work;
    };
    const UnsavedWork work = co_await base::run_blocking(std::move(count));
    if (work.tabs != 0) {
      const UnsavedWorkCounts counts{work.tabs,         work.transactions,    work.edits,        work.running,
                                     work.staged.tables, work.staged.changes, work.staged.saving};
      co_return DatabaseSwitchResult{Outcome{Outcome::NeedsConsent{counts}}, saved.database};
    }
  }

  const std::optional<std::string> previous = saved.database;
  auto store = [engine, saved, name] { return store_database(*engine, saved, name); };
  if (auto stored = co_await base::run_blocking(std::move(store)); !stored) {
    co_return refused(std::move(stored.error()), previous);
  }

  ConnectionState first = reconnect_end(co_await reconnect_connection(engine, id, UnsavedWork{}, true));
  if (!failed_or_lost(first)) co_return DatabaseSwitchResult{Outcome{Outcome::Switched{std::move(first)}}, previous};

  auto restore = [engine, id, name, previous] { return restore_previous_database(*engine, id, name, previous); };
  ConnectionState second;
  if (co_await base::run_blocking(std::move(restore))) {
    second = reconnect_end(co_await reconnect_connection(engine, id, UnsavedWork{}, true));
  } else {
    second = engine->sessions->connection_state(id);
  }
  ConnectionState cause{ConnectionState::Failed{error_of(first)}};
  co_return DatabaseSwitchResult{Outcome{Outcome::Failed{std::move(cause), std::move(second)}}, previous};
}

}  // namespace vesk::engine
