/*
 * Changes one database's settings in two stages. The blocking stage checks the target, works out
 * the new effective label, lists the sessions that are on the database, asks for consent where
 * needed and writes the row. The second stage then goes through that list and either reconnects a
 * session or updates its environment in place. Both public setters share this path and differ only
 * in the function that edits the settings between the read and the write.
 */
#include "engine/connections/database_settings_change.h"

#include <functional>
#include <vector>

#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "engine/agents/approvals.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/effective_label.h"
#include "engine/connections/open_databases.h"
#include "engine/sessions/close_connection.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

using Outcome = DatabaseSwitchOutcome;

// A session open on the changed database.
struct AffectedSession {
  // The connection's plain id or the key of one of its open databases.
  std::string key;
  std::uint64_t handle = 0;
  // Set when the session's read-only mode differs from the new rule; otherwise the new environment
  // is applied in place.
  bool reopen = false;
};

struct Prepared {
  std::vector<AffectedSession> affected;
  std::optional<Environment> env;  // the database's new effective environment
};

// Steps up to the write: on success the row is written and the sessions
// to bring in line are listed.
std::variant<Prepared, Outcome> prepare_change(const EngineState& engine, const std::string& key,
                                               const std::string& database,
                                               const std::function<void(DatabaseSettings&)>& change, bool consent) {
  // Settings belong to the connection id and database name, so a key is reduced to its id before
  // the row is read or written.
  const std::string id(connection_id_of_key(key));
  auto connection = check_database_label_target(engine, id, database);
  if (!connection) return Outcome{Outcome::Refused{std::move(connection.error())}};
  const std::string name(base::trim_white_space(database));
  // Two results are told apart here: a failed read refuses the change, while a missing row starts
  // from settings that hold just the name.
  auto row = engine.store->connection_database(id, name);
  if (!row) return Outcome{Outcome::Refused{engine_error_from_state_error(row.error())}};
  DatabaseSettings settings = row->value_or(DatabaseSettings{name, std::nullopt, std::nullopt, false});
  change(settings);
  // The label is worked out from the row as it will be, since the write has to wait for consent.
  // Settings that end up empty are passed as no row, so the label is the one the database would
  // have without its own settings.
  const DatabaseRowArgument new_row = settings.empty() ? DatabaseRowArgument{NoRow{}} : DatabaseRowArgument{settings};
  const EffectiveLabel label = effective_database_label(engine, *connection, name, new_row);

  Prepared prepared{{}, label.environment};
  std::vector<std::string> keys{id};
  for (std::string& open : open_databases_of_connection(*engine.store, id)) keys.push_back(std::move(open));
  for (const std::string& candidate : keys) {
    // With the plain id on "app" and an added key on "stats", a change to "stats" picks up the
    // second key alone.
    if (connection_current_database(engine, candidate) != name) continue;
    const std::vector<std::uint64_t> handles = handles_of_connection(engine, candidate);
    if (handles.empty()) continue;
    auto session = open_session_database(engine, handles.back());
    if (!session) continue;
    // Both conditions are needed: a key that is not in the open state is not reconnected, even
    // when its mode differs.
    const bool reopen =
        session->read_only != label.read_only && engine.sessions->connection_state(candidate).if_open() != nullptr;
    prepared.affected.push_back({candidate, handles.back(), reopen});
  }

  if (!consent) {
    // Sessions updated in place lose nothing and are not asked about. The first key with unsaved
    // work ends the loop, so the counts describe that key and are not a sum over the list.
    for (const AffectedSession& session : prepared.affected) {
      if (!session.reopen) continue;
      if (auto counts = unsaved_work_needing_consent(engine, session.key)) {
        return Outcome{Outcome::NeedsConsent{*counts}};
      }
    }
  }

  if (auto written = engine.store->update_connection_database(id, name, settings.env, settings.read_only); !written) {
    return Outcome{Outcome::Refused{engine_error_from_state_error(written.error())}};
  }
  // Both names are trimmed before they are compared, so a saved " app " still matches "app".
  if (connection->database) {
    const std::string_view own = base::trim_white_space(*connection->database);
    // The connection's own columns follow its own database; best effort.
    if (!own.empty() && own == name) (void)engine.store->set_connection_env(id, settings.env, settings.read_only);
  }
  // Runs after the writes, so the refresh can pick up the new values.
  refresh_saved_connections(engine);
  return prepared;
}

base::Async<Outcome> change_database_settings(EngineContext engine, std::string key, std::string database,
                                              std::function<void(DatabaseSettings&)> change, bool consent) {
  // `key` is copied because it is needed again after the blocking call; `change` is moved, as
  // nothing below uses it.
  auto prepare = [engine, key, database, change = std::move(change), consent] {
    return prepare_change(*engine, key, database, change, consent);
  };
  std::variant<Prepared, Outcome> prepared = co_await base::run_blocking(std::move(prepare));
  if (auto* outcome = std::get_if<Outcome>(&prepared)) co_return std::move(*outcome);
  // Refers into the coroutine's own local, so it stays valid across the awaits in the loop.
  const Prepared& ready = std::get<Prepared>(prepared);
  for (const AffectedSession& session : ready.affected) {
    if (session.reopen) {
      // A failed reopen shows in the key's state; the change stands.
      (void)co_await reconnect_connection(engine, session.key, UnsavedWork{}, true);
    } else {
      // The environment is set before the state is published again, so those who react to the
      // publication find the new value.
      set_handle_env(*engine, session.handle, ready.env);
      engine->sessions->republish_connection_state(session.key);
    }
  }
  // Reports the state of the key the caller named, even if the sessions brought in line belong to
  // other keys.
  co_return Outcome{Outcome::Switched{engine->sessions->connection_state(key)}};
}

}  // namespace

// Checks run from lookup to engine to name, and the first failure is returned. The name is trimmed
// just for the test, so the caller has to trim it again before using it, as `prepare_change` does.
core::Result<SavedConnection> check_database_label_target(const EngineState& engine, std::string_view key,
                                                          std::string_view database) {
  auto connection = find_saved_connection(engine, key);
  if (!connection) return connection;
  if (connection->engine == core::EngineKind::Sqlite) {
    return std::unexpected(core::VeskError::other("A SQLite file is one database with one label"));
  }
  if (base::trim_white_space(database).empty()) {
    return std::unexpected(core::VeskError::other("Choose a database to switch to"));
  }
  return connection;
}

base::Async<DatabaseSwitchOutcome> set_database_env_live(EngineContext engine, std::string key, std::string database,
                                                         std::optional<Environment> env, bool consent) {
  // Agents' session grants were given under the database's old label.
  auto change = [env, state = engine, id = std::string(connection_id_of_key(key))](DatabaseSettings& settings) {
    settings.env = env;
    end_connection_grants(*state, id);
  };
  return change_database_settings(std::move(engine), std::move(key), std::move(database), std::move(change), consent);
}

base::Async<DatabaseSwitchOutcome> set_database_read_only_live(EngineContext engine, std::string key,
                                                               std::string database, std::optional<bool> read_only,
                                                               bool consent) {
  // Passing none clears the database's own rule, which can leave the settings empty;
  // `prepare_change` then treats them as no row.
  auto change = [read_only, state = engine, id = std::string(connection_id_of_key(key))](DatabaseSettings& settings) {
    settings.read_only = read_only;
    end_connection_grants(*state, id);
  };
  return change_database_settings(std::move(engine), std::move(key), std::move(database), std::move(change), consent);
}

}  // namespace vesk::engine
