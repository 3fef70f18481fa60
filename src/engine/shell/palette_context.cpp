/*
 * Gathers everything the command palette searches into one PaletteContext, then lets palette_items
 * build the list from it. For each saved connection it works out the current database, the
 * effective label and environment, and, when the connection is open, its lock state, tables and
 * other databases. Label documents and connection states are loaded once before the loop and
 * shared by all connections. The command context is built after the loop from the same states,
 * whose table listings have by then been moved into the summaries.
 */
#include "engine/shell/palette_context.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/text/white_space.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/effective_label.h"
#include "engine/connections/labels.h"
#include "engine/connections/open_database.h"
#include "engine/connections/prefs_changes.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/store.h"

namespace vesk::engine {

namespace {

// Upper limit on the history rows read for one palette request.
constexpr std::uint64_t history_rows = 500;

// The database the key uses now, from the record already in hand: the
// run-time choice, else the saved database, else the server's current one.
std::optional<std::string> current_database_of(const EngineState& engine, const SavedConnection& connection) {
  if (auto chosen = engine.sessions->current_database(connection.id)) return chosen;
  // A saved name made only of white space counts as unset and falls through to the server's list.
  // A usable one is returned untrimmed, so callers that compare it trim it themselves.
  if (connection.database && !base::trim_white_space(*connection.database).empty()) return connection.database;
  for (const core::DatabaseEntry& entry : engine.sessions->cached_databases_of(connection.id)) {
    if (entry.current) return entry.name;
  }
  // Reached when nothing was chosen or saved and no cached entry is marked current, for example
  // when the cached list is empty.
  return std::nullopt;
}

// The databases of a connected server the owner may switch to: connectable,
// neither the server's current one nor the one the key uses, not hidden.
std::vector<OtherDatabase> other_databases(const EngineState& engine, const SavedConnection& connection,
                                           const std::optional<std::string>& current,
                                           const std::vector<DatabaseSettings>& settings) {
  std::vector<OtherDatabase> out;
  for (core::DatabaseEntry& entry : engine.sessions->cached_databases_of(connection.id)) {
    if (!entry.can_connect || entry.current || (current && entry.name == *current)) continue;
    // The settings row is optional: a database without one is still offered, just with no
    // environment. Only a row marked hidden removes it.
    auto row = std::find_if(settings.begin(), settings.end(),
                            [&](const DatabaseSettings& s) { return s.name == entry.name; });
    if (row != settings.end() && row->hidden) continue;
    out.push_back(OtherDatabase{std::move(entry.name), row != settings.end() ? row->env : std::nullopt});
  }
  return out;
}

// The label documents, read once per request rather than once per
// connection: the palette runs on every keystroke.
struct LabelSources {
  std::vector<Label> labels;
  LabelAssignments assignments;

  // The rules of the label the key's current database carries (a SQLite
  // file: its environment's), the default rules without one.
  LabelRules rules_for(const SavedConnection& connection, const std::optional<std::string>& database,
                       const EffectiveLabel& effective) const {
    std::optional<std::string> id;
    // A SQLite file takes its label from the connection's environment alone; database assignments
    // are not consulted.
    if (connection.engine == core::EngineKind::Sqlite) {
      id = std::string(environment_text(connection.env));
    } else if (database) {
      // An explicit assignment wins over the environment. If a database in Prod is assigned a
      // label of its own, that label's rules apply and not those of Prod.
      auto assigned = assignments.find(label_assignment_key(connection.id, *database));
      if (assigned != assignments.end()) {
        id = assigned->second;
      } else if (effective.environment) {
        id = std::string(environment_text(*effective.environment));
      }
    }
    if (!id) return {};
    for (const Label& label : labels) {
      if (label.id == *id) return label.rules;
    }
    // An id that no loaded label carries, such as an assignment left from a removed label, gives
    // the default rules too.
    return {};
  }
};

}  // namespace

PaletteContext build_palette_context(const EngineContext& engine, bool with_history) {
  const EngineState& state = *engine;
  PaletteContext context;
  std::vector<SavedConnection> connections;
  if (auto listed = list_open_databases(state)) connections = std::move(*listed);

  std::vector<std::pair<std::string, ConnectionState>> states = state.sessions->list_connection_states();
  // The keys are views into the strings of states and the values point at its elements, so states
  // must not grow, shrink or be reordered while this map is in use.
  std::unordered_map<std::string_view, ConnectionState*> by_key;
  by_key.reserve(states.size());
  for (auto& [key, connection_state] : states) by_key.emplace(key, &connection_state);

  const LabelSources labels{load_labels(state), read_label_assignments(*state.store)};
  context.summaries.reserve(connections.size());
  for (const SavedConnection& connection : connections) {
    OpenDatabaseSummary summary;
    summary.key = connection.id;
    summary.name = connection.name;
    // The host when there is one, else the file path, else empty.
    summary.detail = !connection.host.empty() ? connection.host : connection.file.value_or("");
    summary.label = connection.label;
    summary.current_database = current_database_of(state, connection);
    summary.position = connection.position;

    std::vector<DatabaseSettings> settings;
    if (connection.engine != core::EngineKind::Sqlite) {
      // A failed read leaves settings empty, which treats each database as having no row: none is
      // hidden and none has an environment of its own.
      if (auto rows = state.store->list_connection_databases(connection_id_of_key(connection.id))) {
        settings = std::move(*rows);
      }
    }
    // The row found in the settings already read is passed on to the label lookup. NoRow stays
    // when there is no current database or it has no settings row.
    DatabaseRowArgument row = NoRow{};
    if (summary.current_database) {
      const std::string_view name = base::trim_white_space(*summary.current_database);
      auto found = std::find_if(settings.begin(), settings.end(),
                                [&](const DatabaseSettings& s) { return s.name == name; });
      if (found != settings.end()) row = *found;
    }
    const EffectiveLabel effective = effective_database_label(state, connection, summary.current_database, row);
    std::optional<Environment> env = effective.environment;

    // Only an open connection fills in the lock state, tables and other databases; for the rest
    // those fields keep their defaults.
    if (auto found = by_key.find(connection.id); found != by_key.end()) {
      if (auto* open = std::get_if<ConnectionState::Open>(&found->second->value)) {
        summary.read_only = editing_lock_state(state, open->handle) == EditingAccess::Locked;
        // The environment of the open session, when there is one, replaces the one derived from
        // the saved label.
        if (auto session = open_session_database(state, open->handle)) env = session->environment;
        if (connection.engine != core::EngineKind::Sqlite) {
          summary.other_databases = other_databases(state, connection, summary.current_database, settings);
        }
        // The listing is moved, not copied, so nothing after this line may read tables through
        // states.
        summary.tables = std::move(open->listing);
      }
    }
    summary.env = env.value_or(Environment::Dev);
    // The rules come from effective and not from env, so an environment taken from the open
    // session changes the one shown but not this flag.
    summary.no_default = labels.rules_for(connection, summary.current_database, effective).read_only;
    context.summaries.push_back(std::move(summary));
  }

  // The tables were moved out above; the command context reads only the
  // states' kinds and handles.
  context.commands = build_command_context(state, connections, states);
  context.recent_tables = cached_ui_prefs(engine).prefs.recent_tables;
  if (auto saved = state.store->list_saved_queries()) context.saved_queries = std::move(*saved);
  // History is read only on request, which spares the store read for queries that do not search
  // it.
  if (with_history) {
    if (auto rows = state.store->recent_history(history_rows)) context.history = std::move(*rows);
  }
  return context;
}

std::vector<PaletteItem> command_palette_items(const EngineContext& engine, std::string_view query, PaletteMode mode) {
  // The same query and mode decide whether history is read and how the list is built, so the two
  // calls must receive identical arguments.
  const PaletteContext context = build_palette_context(engine, palette_reads_history(query, mode));
  return palette_items(context, query, mode);
}

}  // namespace vesk::engine
