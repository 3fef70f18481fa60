/*
 * Works out which environment and read-only flag apply to one database. Both public overloads wrap
 * their source, the live store or readings made beforehand, in the same set of lookup functions
 * and pass it to one shared decision, so the order of precedence is kept in a single place. The
 * strict TLS check stands apart: it walks the labels of a connection's databases and needs no
 * database name.
 */
#include "engine/connections/effective_label.h"

#include <utility>

#include "base/text/white_space.h"
#include "engine/connections/labels.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

// Without an '@', find gives npos and the whole key comes back; "c1@sales" gives "c1". The result
// is a view into the key, which must outlive it.
std::string_view id_of_key(std::string_view key) { return key.substr(0, key.find('@')); }

// Where the decision below finds what it reads: the store for one database,
// readings made once for many.
struct LabelLookups {
  std::function<std::optional<DatabaseSettings>(std::string_view id, const std::string& name)> row;
  std::function<std::optional<std::string>(const std::string& name)> assigned;
  std::function<std::optional<Label>(std::string_view label_id)> label;
  std::function<bool(std::string_view id)> legacy_pending;
};

// The label's read-only rule OR the connection's flag; the connection's flag
// alone when no label has the id.
bool read_only_under(const LabelLookups& look, const std::optional<std::string>& label_id, bool connection_flag) {
  if (!label_id) return connection_flag;
  auto label = look.label(*label_id);
  return label ? (label->rules.read_only || connection_flag) : connection_flag;
}

EffectiveLabel decide_label(const LabelLookups& look, const SavedConnection& connection,
                            const std::optional<std::string>& database, DatabaseRowArgument row) {
  // Returns before any lookup, so the database name and a row handed over play no part here.
  if (connection.engine == core::EngineKind::Sqlite) return {connection.env, connection.read_only};
  std::optional<std::string> name;
  if (database) {
    const std::string_view trimmed = base::trim_white_space(*database);
    // A blank name counts as no database: neither a row nor an assignment is looked up for it.
    if (!trimmed.empty()) name = std::string(trimmed);
  }
  const std::string_view id = id_of_key(connection.id);
  std::optional<DatabaseSettings> settings;
  // A row handed over is used even without a name. NoRow matches neither branch, which leaves the
  // settings empty without asking the lookup.
  if (auto* given = std::get_if<DatabaseSettings>(&row)) {
    settings = *given;
  } else if (std::holds_alternative<RowNotRead>(row) && name) {
    settings = look.row(id, *name);
  }
  std::optional<std::string> assigned;
  if (name) assigned = look.assigned(*name);

  // A row ends the search even when its environment is empty; the legacy environment is then not
  // consulted.
  if (settings) {
    EffectiveLabel label{settings->env, connection.read_only};
    if (settings->read_only) {
      // The row's own flag replaces the connection's in both directions: false here gives false
      // even when the connection is read-only.
      label.read_only = *settings->read_only;
    } else {
      // An assigned label outranks the row's environment for the rule only. With a row saying Prod
      // and an assigned label "x", the environment stays Prod while the read-only rule comes from
      // "x".
      std::optional<std::string> label_id = assigned;
      if (!label_id && settings->env) label_id = std::string(environment_text(*settings->env));
      label.read_only = read_only_under(look, label_id, connection.read_only);
    }
    return label;
  }
  // Without a row the assigned label contributes its read-only rule but no environment.
  if (assigned) return {std::nullopt, read_only_under(look, assigned, connection.read_only)};
  if (look.legacy_pending(id)) return {connection.env, connection.read_only};
  return {std::nullopt, connection.read_only};
}

}  // namespace

EffectiveLabel effective_database_label(const EngineState& engine, const SavedConnection& connection,
                                        const std::optional<std::string>& database, DatabaseRowArgument row) {
  const LabelLookups look{
      [&engine](std::string_view id, const std::string& name) -> std::optional<DatabaseSettings> {
        auto read = engine.store->connection_database(id, name);
        return read ? std::move(*read) : std::nullopt;
      },
      [&](const std::string& name) { return assigned_label_of(engine, connection.id, name); },
      [&engine](std::string_view label_id) { return find_label_by_id(engine, label_id); },
      [&engine](std::string_view id) {
        // A failed read counts as not pending, so the connection's legacy environment is not used.
        auto legacy = engine.store->legacy_env_pending(id);
        return legacy && *legacy;
      }};
  return decide_label(look, connection, database, std::move(row));
}

LabelReadings read_label_readings(const EngineState& engine) {
  LabelReadings readings;
  if (auto rows = engine.store->list_all_connection_databases()) {
    // An empty map means the read succeeded and found no rows, while an unset one sends later
    // lookups back to the store.
    readings.rows.emplace();
    for (auto& [id, settings] : *rows) {
      // Copied before the settings are moved, as the key is taken from the object being moved into
      // the map.
      std::string name = settings.name;
      (*readings.rows)[std::move(id)].insert_or_assign(std::move(name), std::move(settings));
    }
  }
  readings.assignments = read_label_assignments(*engine.store);
  readings.labels = load_labels(engine);
  // Store failures count as nothing stored, as for one database.
  if (auto pending = engine.store->legacy_env_pending_ids()) readings.legacy_pending = std::move(*pending);
  return readings;
}

EffectiveLabel effective_database_label(const EngineState& engine, const LabelReadings& readings,
                                        const SavedConnection& connection, const std::optional<std::string>& database) {
  const LabelLookups look{
      [&](std::string_view id, const std::string& name) -> std::optional<DatabaseSettings> {
        if (!readings.rows) {
          auto read = engine.store->connection_database(id, name);
          return read ? std::move(*read) : std::nullopt;
        }
        auto of_connection = readings.rows->find(id);
        // The rows were read in full, so a connection missing here has none and the store is not
        // asked again.
        if (of_connection == readings.rows->end()) return std::nullopt;
        auto found = of_connection->second.find(name);
        return found == of_connection->second.end() ? std::nullopt : std::optional<DatabaseSettings>(found->second);
      },
      [&](const std::string& name) { return assigned_label_in(readings, connection.id, name); },
      [&](std::string_view label_id) -> std::optional<Label> {
        for (const Label& label : readings.labels) {
          if (label.id == label_id) return label;
        }
        return std::nullopt;
      },
      [&](std::string_view id) { return readings.legacy_pending.contains(id); }};
  return decide_label(look, connection, database, RowNotRead{});
}

std::optional<std::string> assigned_label_in(const LabelReadings& readings, std::string_view connection_key,
                                             std::string_view database) {
  auto it = readings.assignments.find(label_assignment_key(connection_key, database));
  if (it == readings.assignments.end()) return std::nullopt;
  return it->second;
}

bool connection_requires_strict_tls(const EngineState& engine, std::string_view connection_key) {
  const std::string_view id = id_of_key(connection_key);
  auto rows = engine.store->list_connection_databases(id);
  const std::vector<Label> labels = load_labels(engine);
  // An id that matches no label is not strict.
  auto strict = [&labels](std::string_view label_id) {
    for (const Label& label : labels) {
      if (label.id == label_id) return label.rules.strict_tls;
    }
    return false;
  };
  // When the rows cannot be read, the assignments below still get their say.
  if (rows) {
    for (const DatabaseSettings& row : *rows) {
      if (row.env && strict(environment_text(*row.env))) return true;
    }
  }
  for (const auto& [key, label_id] : read_label_assignments(*engine.store)) {
    // The part of an assignment key before the \x1f separator is matched against the bare
    // connection id: "c1\x1fsales" counts for "c1".
    if (key.substr(0, key.find('\x1f')) == id && strict(label_id)) return true;
  }
  return false;
}

}  // namespace vesk::engine
