#include "engine/connections/effective_label.h"

#include "base/text/white_space.h"
#include "engine/connections/labels.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

std::string_view id_of_key(std::string_view key) { return key.substr(0, key.find('@')); }

// The label's read-only rule OR the connection's flag; the connection's flag
// alone when no label has the id.
bool read_only_under(const EngineState& engine, const std::optional<std::string>& label_id, bool connection_flag) {
  if (!label_id) return connection_flag;
  auto label = find_label_by_id(engine, *label_id);
  return label ? (label->rules.read_only || connection_flag) : connection_flag;
}

}  // namespace

EffectiveLabel effective_database_label(const EngineState& engine, const SavedConnection& connection,
                                        const std::optional<std::string>& database, DatabaseRowArgument row) {
  if (connection.engine == core::EngineKind::Sqlite) return {connection.env, connection.read_only};
  std::optional<std::string> name;
  if (database) {
    const std::string_view trimmed = base::trim_white_space(*database);
    if (!trimmed.empty()) name = std::string(trimmed);
  }
  const std::string_view id = id_of_key(connection.id);
  std::optional<DatabaseSettings> settings;
  if (auto* given = std::get_if<DatabaseSettings>(&row)) {
    settings = *given;
  } else if (std::holds_alternative<RowNotRead>(row) && name) {
    auto read = engine.store->connection_database(id, *name);
    if (read) settings = std::move(*read);
  }
  std::optional<std::string> assigned;
  if (name) assigned = assigned_label_of(engine, connection.id, *name);

  if (settings) {
    EffectiveLabel label{settings->env, connection.read_only};
    if (settings->read_only) {
      label.read_only = *settings->read_only;
    } else {
      std::optional<std::string> label_id = assigned;
      if (!label_id && settings->env) label_id = std::string(environment_text(*settings->env));
      label.read_only = read_only_under(engine, label_id, connection.read_only);
    }
    return label;
  }
  if (assigned) return {std::nullopt, read_only_under(engine, assigned, connection.read_only)};
  auto legacy = engine.store->legacy_env_pending(id);
  if (legacy && *legacy) return {connection.env, connection.read_only};
  return {std::nullopt, connection.read_only};
}

bool connection_requires_strict_tls(const EngineState& engine, std::string_view connection_key) {
  const std::string_view id = id_of_key(connection_key);
  auto rows = engine.store->list_connection_databases(id);
  const std::vector<Label> labels = load_labels(engine);
  auto strict = [&labels](std::string_view label_id) {
    for (const Label& label : labels) {
      if (label.id == label_id) return label.rules.strict_tls;
    }
    return false;
  };
  if (rows) {
    for (const DatabaseSettings& row : *rows) {
      if (row.env && strict(environment_text(*row.env))) return true;
    }
  }
  for (const auto& [key, label_id] : read_label_assignments(*engine.store)) {
    if (key.substr(0, key.find('\x1f')) == id && strict(label_id)) return true;
  }
  return false;
}

}  // namespace vesk::engine
