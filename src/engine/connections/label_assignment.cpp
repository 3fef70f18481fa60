/*
 * Records which label a database carries and answers whether a connection has a database under a
 * read-only label. An owner's label lives in a map kept as one JSON value in the UI state, a
 * built-in one as an environment in the database's settings. A label change writes the map first,
 * then passes the environment to the live switch, and puts the earlier map entry back if the
 * switch does not happen. The read-only question therefore looks in both places.
 */
#include "engine/connections/label_assignment.h"

#include "base/json/value.h"
#include "base/runtime/run_blocking.h"
#include "base/text/white_space.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/database_settings_change.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/database_settings.h"
#include "engine/store/store.h"
#include "engine/store/store_refusal.h"
#include "engine/store/store_lock.h"
#include "engine/store/ui_state.h"

namespace vesk::engine {

namespace json = base::json;

namespace {

// An id that no label has counts as not read-only.
bool label_is_read_only(const EngineState& engine, std::string_view id) {
  const auto label = find_label_by_id(engine, id);
  return label && label->rules.read_only;
}

// Sets or removes one assignment under the saved-state lock.
core::Result<void> put_assignment(const EngineState& engine, const std::string& key,
                                  const std::optional<std::string>& label_id) {
  // Held across both the read and the write, because the whole map is written back: two changes
  // starting from the same copy would otherwise lose one of their entries.
  auto held = engine.sessions->lock_saved_state();
  LabelAssignments assignments = read_label_assignments(*engine.store);
  if (label_id) {
    assignments.insert_or_assign(key, *label_id);
  } else {
    assignments.erase(key);
  }
  return write_label_assignments(*engine.store, assignments);
}

}  // namespace

// Stores the map as a whole under one key, so a caller passes all assignments and not just the
// changed one.
core::Result<void> write_label_assignments(Store& store, const LabelAssignments& assignments) {
  json::Object object;
  for (const auto& [key, label] : assignments) object.set(key, json::Value(label));
  if (auto written = ui_state_put_json(store, "labels.assigned", json::Value(std::move(object))); !written) {
    return std::unexpected(engine_error_from_state_error(written.error(), "Could not save the labels: "));
  }
  return {};
}

core::Result<void> set_database_hidden(const EngineState& engine, std::string_view key, std::string_view database,
                                       bool hidden) {
  auto target = check_database_label_target(engine, key, database);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::string_view id = connection_id_of_key(key);
  const std::string name(base::trim_white_space(database));
  auto held = engine.store->lock();
  auto row = query_connection_database(held, id, name);
  if (!row) return std::unexpected(engine_error_from_state_error(row.error()));
  // A database without a row starts from one holding just its name. An existing row is written
  // back with its other settings as read, under the same lock, so hiding a database does not clear
  // its environment.
  DatabaseSettings settings = row->value_or(DatabaseSettings{name, std::nullopt, std::nullopt, false});
  settings.hidden = hidden;
  if (auto written = write_connection_database(held, id, settings); !written) {
    return std::unexpected(engine_error_from_state_error(written.error()));
  }
  return {};
}

base::Async<DatabaseSettingChange> set_database_label_id(EngineContext engine, std::string key,
                                                         std::string database, std::optional<std::string> label_id,
                                                         bool consent) {
  struct Assigned {
    std::optional<std::string> previous_database;
    std::optional<core::VeskError> refusal;
    std::string assignment_key;
    std::optional<std::string> previous_assignment;
  };
  const std::string name(base::trim_white_space(database));
  const bool owners_label = label_id && !is_builtin_label_id(*label_id);
  auto assign = [engine, key, name, label_id, owners_label]() -> Assigned {
    // The current database is read before anything changes, so that a refusal can carry it as well
    // as a finished switch.
    Assigned done{connection_current_database(*engine, key), std::nullopt, {}, std::nullopt};
    const std::string_view id = connection_id_of_key(key);
    if (owners_label) {
      if (!find_label_by_id(*engine, *label_id)) {
        done.refusal = core::VeskError(core::ErrorKind::NotFound, "There is no label with that id");
        return done;
      }
      auto connection = find_saved_connection(*engine, id);
      if (connection && connection->engine == core::EngineKind::Sqlite) {
        done.refusal = core::VeskError::other("A SQLite file is one database with one label");
        return done;
      }
    }
    done.assignment_key = label_assignment_key(id, name);
    const LabelAssignments before = read_label_assignments(*engine->store);
    if (auto found = before.find(done.assignment_key); found != before.end()) done.previous_assignment = found->second;
    // A built-in label, or none, erases the entry; otherwise an owner's label assigned earlier
    // would stay in the map beside the new environment.
    auto written = put_assignment(*engine, done.assignment_key, owners_label ? label_id : std::nullopt);
    if (!written) done.refusal = std::move(written.error());
    return done;
  };
  Assigned assigned = co_await base::run_blocking(std::move(assign));
  if (assigned.refusal) {
    co_return DatabaseSettingChange{{DatabaseSwitchOutcome::Refused{std::move(*assigned.refusal)}},
                                    std::move(assigned.previous_database)};
  }

  std::optional<Environment> env;
  // Only a built-in id becomes an environment. For an owner's label or a removal `env` stays
  // empty, and the live switch is still asked.
  if (label_id && !owners_label) env = parse_environment_text(*label_id);
  DatabaseSwitchOutcome outcome = co_await set_database_env_live(engine, key, name, env, consent);
  // Any outcome but a switch undoes the map write. If the entry was "a" and "b" was just written,
  // "a" returns; if there was no entry, the key is erased again.
  if (!std::holds_alternative<DatabaseSwitchOutcome::Switched>(outcome.value)) {
    auto take_back = [engine, assignment_key = assigned.assignment_key,
                      previous = assigned.previous_assignment] {
      (void)put_assignment(*engine, assignment_key, previous);
    };
    co_await base::run_blocking(std::move(take_back));
  }
  co_return DatabaseSettingChange{std::move(outcome), std::move(assigned.previous_database)};
}

bool connection_has_read_only_database(const EngineState& engine, std::string_view connection_id) {
  const std::string_view id = connection_id_of_key(connection_id);
  if (auto rows = engine.store->list_connection_databases(id)) {
    for (const DatabaseSettings& row : *rows) {
      // The environment's text serves as a label id, so built-in labels get their rules from the
      // same look-up as the owner's.
      if (row.env && label_is_read_only(engine, environment_text(*row.env))) return true;
    }
  }
  // A key made with an empty database name is the part that the connection's assignments share, so
  // one pass over the map finds them.
  const std::string prefix = label_assignment_key(id, "");
  for (const auto& [key, label] : read_label_assignments(*engine.store)) {
    if (key.starts_with(prefix) && label_is_read_only(engine, label)) return true;
  }
  return false;
}

}  // namespace vesk::engine
